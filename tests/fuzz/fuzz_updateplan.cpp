// The update service's answers, up to the first transfer. First byte: bit 0
// picks the check answer (0) or a verified version descriptor (1); bit 1
// forces a full update; bits 2-3 pick the full-update keys (the platform's,
// none, or two). The rest is the body.
// Checked: a check answer either fails with a message, is up to date only
// for an object whose "upToDate" is true, or names a descriptor; a download
// plan either fails and lists nothing, or lists only names that stay plain
// names directly inside the temporary directory, partial plans only the two
// files they replace, in order, and never more files than keys.
#include "updateplan.h"

#include <QDir>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *what)
{
    std::fprintf(stderr, "update plan invariant broken: %s\n", what);
    std::abort();
}

// Does `name`, joined to a temporary directory, name a file directly in it?
bool staysInside(const QString &name)
{
    const QString dir = QStringLiteral("/tmp/velmora-fuzz");
    const QString path = dir + QLatin1Char('/') + name;
    if (QDir::cleanPath(path) != path)
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const uint8_t mode = data[0];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const QString running = QStringLiteral("4.4.181");

    if ((mode & 1) == 0) {
        const updateplan::CheckOutcome out = updateplan::interpretCheckAnswer(body);
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        switch (out.kind) {
        case updateplan::CheckOutcome::Failed:
            if (out.message.isEmpty())
                fail("failure without a message");
            if (doc.isObject())
                fail("an object answer taken as not understood");
            break;
        case updateplan::CheckOutcome::UpToDate:
            if (!doc.isObject() || doc.object().value(QLatin1String("upToDate")) != QJsonValue(true))
                fail("up to date without \"upToDate\": true");
            break;
        case updateplan::CheckOutcome::FetchDescriptor:
            if (!doc.isObject() || doc.object().value(QLatin1String("upToDate")) == QJsonValue(true))
                fail("descriptor fetched for an answer that is up to date or not an object");
            if (!out.message.isEmpty())
                fail("message on success");
            break;
        }
        if (out.answer.isValid() != !doc.isNull())
            fail("answer value does not follow the parsed body");
        return 0;
    }

    const bool forceFull = mode & 2;
    QStringList fullKeys;
    switch ((mode >> 2) & 3) {
    case 0:
        fullKeys = updateplan::platformFullUpdateKeys();
        break;
    case 1:
        break;
    default:
        fullKeys = QStringList{QStringLiteral("linux"), QStringLiteral("server.js")};
        break;
    }
    const updateplan::DownloadPlan plan = updateplan::planFromDescriptorBody(body, running, forceFull, fullKeys);
    if (!plan.error.isEmpty()) {
        if (!plan.files.isEmpty())
            fail("a failed plan still lists files");
        return 0;
    }
    if (!plan.descriptor.isObject())
        fail("a plan from something other than an object");
    const QJsonObject root = plan.descriptor.object();
    const bool full = forceFull || root.value(QLatin1String("shellVersion")) != QJsonValue(running);
    const QStringList keys = full ? fullKeys : QStringList{QStringLiteral("server.js"), QStringLiteral("velmora.asar")};
    if (plan.files.size() > keys.size())
        fail("more files than keys");
    if (full && fullKeys.isEmpty())
        fail("a full update planned with no key for it");
    QStringList names;
    for (const PendingDownload &d : plan.files) {
        const QString name = updateplan::storedFileName(d.url);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || !staysInside(name))
            fail("a stored name that leaves the temporary directory");
        names << name;
    }
    if (!full) {
        // Each of the two, in order, only under its own name.
        int at = 0;
        for (const QString &n : names) {
            while (at < keys.size() && keys.at(at) != n)
                ++at;
            if (at == keys.size())
                fail("a partial update fetches a file under another name");
            ++at;
        }
    }
    return 0;
}

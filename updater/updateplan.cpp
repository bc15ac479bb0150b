/*
 * Turns the update server's answers into decisions: what a check response asks for, whether a
 * descriptor's address and version are acceptable, and which files to fetch. The functions work on
 * their arguments alone, with no transfer, file access or shared state. planFromDescriptorBody()
 * chains parsing and planning; the version and address rules are separate calls that it does not
 * make. No signature is checked here, so descriptor bytes must be verified before they are passed
 * in.
 */
#include "updateplan.h"

#include <QJsonObject>
#include <QJsonValue>

namespace updateplan {

CheckOutcome interpretCheckAnswer(const QByteArray &body)
{
    CheckOutcome out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    out.answer = doc.toVariant();
    if (!doc.isObject()) {
        out.message = QStringLiteral("Unable to understand response from checkForUpdates");
        return out;
    }
    const QJsonObject answer = doc.object();
    // Only a JSON true ends the check here; a missing member or the string "true" reads as false
    // and leads on to the descriptor.
    if (answer.value(QLatin1String("upToDate")).toBool(false)) {
        out.kind = CheckOutcome::UpToDate;
        return out;
    }
    out.kind = CheckOutcome::FetchDescriptor;
    out.signature = QByteArray::fromBase64(answer.value(QLatin1String("signature")).toString().toUtf8());
    out.descriptorUrl = QUrl(answer.value(QLatin1String("versionDesc")).toString(), QUrl::TolerantMode);
    return out;
}

QStringList platformFullUpdateKeys()
{
#if defined(Q_OS_WIN)
    return {QStringLiteral("windows")};
#elif defined(Q_OS_MACOS)
    return {QStringLiteral("osx")};
#elif defined(Q_OS_LINUX)
    return {QStringLiteral("linux")};
#else
    return {};
#endif
}

// Decoding comes before the name is judged: a last path segment of a%5Cb becomes a\b, which
// isSafeFileName() refuses for its backslash. A URL ending in a slash gives an empty name, refused
// too.
QString storedFileName(const QUrl &url) { return url.fileName(QUrl::FullyDecoded); }

bool isSafeFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

qint64 announcedLength(const QByteArray &contentLength, const QByteArray &transferEncoding, bool redirected)
{
    // A body sent in chunks carries its own length, whatever else is there.
    if (!transferEncoding.trimmed().isEmpty())
        return -1;
    QList<qint64> values;
    for (const QByteArray &part : contentLength.split(',')) {
        const QByteArray v = part.trimmed();
        if (v.isEmpty())
            return -1;
        // toLongLong() alone would accept a sign, as in +5, so anything but digits is turned away
        // first; a number too big for qint64 is caught by ok.
        for (const char c : v) {
            if (c < '0' || c > '9')
                return -1;
        }
        bool ok = false;
        values.append(v.toLongLong(&ok));
        if (!ok)
            return -1;
    }
    // After a redirect the last value counts, so "0, 500" gives 500; without one the same list
    // gives -1, while "500, 500" gives 500. split() yields at least one part, so the list is not
    // empty here.
    if (redirected)
        return values.last();
    // One response repeating its length is still one length.
    for (const qint64 v : values) {
        if (v != values.first())
            return -1;
    }
    return values.first();
}

DownloadPlan planDownloads(const QJsonDocument &descriptor, const QString &runningVersion, bool forceFull,
                           const QStringList &fullUpdateKeys)
{
    DownloadPlan plan;
    plan.descriptor = descriptor;
    const QJsonObject root = descriptor.object();
    const QJsonObject files = root.value(QLatin1String("files")).toObject();

    // A partial update replaces just two files and fits only the shell version it names. A missing
    // shellVersion reads as empty text, which differs from a real running version and so selects
    // the full update.
    const bool full = forceFull || root.value(QLatin1String("shellVersion")).toString() != runningVersion;
    plan.full = full;
    const QStringList keys =
        full ? fullUpdateKeys : QStringList{QStringLiteral("server.js"), QStringLiteral("velmora.asar")};
    if (keys.isEmpty()) {
        plan.error = QStringLiteral("internal error - no files to download. Unsupported OS?");
        return plan;
    }

    for (const QString &key : keys) {
        const QJsonObject entry = files.value(key).toObject();
        // An absent key reads as an empty object and is skipped like an incomplete entry, so a
        // plan can end with no files and no error.
        if (!entry.contains(QLatin1String("url")) || !entry.contains(QLatin1String("checksum")))
            continue;
        PendingDownload d;
        d.url = QUrl(entry.value(QLatin1String("url")).toString(), QUrl::TolerantMode);
        // Hex text to raw bytes, the form fileSha256() returns: 64 digits become 32 bytes.
        d.checksum = QByteArray::fromHex(entry.value(QLatin1String("checksum")).toString().toUtf8());
        // Checked for every entry before the first download starts, so a bad
        // descriptor fetches nothing at all.
        const QString name = storedFileName(d.url);
        if (!isSafeFileName(name)) {
            plan.error = QStringLiteral("Unsafe file name in update descriptor: ") + name;
            // Entries accepted earlier in the loop are dropped too, so an error never comes with
            // part of a list.
            plan.files.clear();
            return plan;
        }
        // A partial update's files are moved into the application directory
        // under their own names, so each must carry the name it replaces.
        if (!full && name != key) {
            plan.error = QStringLiteral("File name in update descriptor does not match its entry: ") + name
                + QStringLiteral(" listed as ") + key;
            plan.files.clear();
            return plan;
        }
        plan.files.append(d);
    }
    return plan;
}

namespace {

// On false, parts may already hold the leading numbers, as for 1.2.x, and must not be used.
bool versionParts(const QString &text, QList<qulonglong> *parts)
{
    if (text.isEmpty())
        return false;
    for (const QStringRef &part : text.splitRef(QLatin1Char('.'))) {
        // Eighteen digits always fit into qulonglong, so the conversion below cannot overflow.
        if (part.isEmpty() || part.size() > 18)
            return false;
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        parts->append(part.toULongLong());
    }
    return true;
}

} // namespace

bool isVersion(const QString &text)
{
    QList<qulonglong> parts;
    return versionParts(text, &parts);
}

bool compareVersions(const QString &a, const QString &b, int *order)
{
    QList<qulonglong> pa, pb;
    if (!versionParts(a, &pa) || !versionParts(b, &pb))
        return false;
    *order = 0;
    for (int i = 0; i < qMax(pa.size(), pb.size()) && *order == 0; ++i) {
        // Missing parts count as 0 and parts compare as numbers: 1.2 equals 1.2.0, and 1.10 is
        // above 1.9.
        const qulonglong x = i < pa.size() ? pa.at(i) : 0, y = i < pb.size() ? pb.at(i) : 0;
        *order = x < y ? -1 : x > y ? 1 : 0;
    }
    return true;
}

QString goingBackRefusal(const QJsonDocument &descriptor, bool full, const QString &runningVersion,
                         const QString &lastApplied)
{
    const QJsonValue value = descriptor.object().value(QLatin1String("version"));
    const QString version = value.toString();
    if (!value.isString() || !isVersion(version))
        return QStringLiteral("Refusing update: unreadable version in update descriptor");
    int order = 0;
    if (!lastApplied.isEmpty()) {
        if (!compareVersions(version, lastApplied, &order))
            return QStringLiteral("Refusing update: unreadable last applied version ") + lastApplied;
        // Equal versions pass, so the last applied one can be installed again: with 1.4.0 applied,
        // 1.3.9 is refused and 1.4.0 is not.
        if (order < 0)
            return QStringLiteral("Refusing update to version ") + version
                + QStringLiteral(", older than the last applied version ") + lastApplied;
    }
    // A partial update's version lies above the shell version it applies to,
    // so only a full one can be compared with the running version.
    if (full && compareVersions(version, runningVersion, &order) && order < 0)
        return QStringLiteral("Refusing update to version ") + version
            + QStringLiteral(", older than the running version ") + runningVersion;
    return QString();
}

bool descriptorUrlAllowed(const QUrl &descriptorUrl, const QUrl &endpoint)
{
    if (descriptorUrl.isEmpty())
        return true;
    if (!descriptorUrl.isValid() || descriptorUrl.host().isEmpty())
        return false;
    // With https any host will do; every other scheme must match the endpoint in scheme, host and
    // port.
    if (descriptorUrl.scheme() == QLatin1String("https"))
        return true;
    // Fills in a port that was left out, so an http URL without one matches an endpoint that
    // spells out port 80.
    const auto defaultPort = [](const QUrl &u) {
        return u.port(u.scheme() == QLatin1String("https") ? 443 : u.scheme() == QLatin1String("http") ? 80 : -1);
    };
    return descriptorUrl.scheme() == endpoint.scheme() && descriptorUrl.host() == endpoint.host()
        && defaultPort(descriptorUrl) == defaultPort(endpoint);
}

QJsonDocument parseDescriptor(const QByteArray &verifiedBody, QString *error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(verifiedBody);
    if (!doc.isObject()) {
        *error = QStringLiteral("Unable to understand response from updateFromVersionDesc");
        return QJsonDocument();
    }
    return doc;
}

DownloadPlan planFromDescriptorBody(const QByteArray &verifiedBody, const QString &runningVersion, bool forceFull,
                                    const QStringList &fullUpdateKeys)
{
    DownloadPlan plan;
    const QJsonDocument doc = parseDescriptor(verifiedBody, &plan.error);
    // parseDescriptor() writes its message straight into plan.error, so on failure the plan goes
    // back with that reason and no files.
    return plan.error.isEmpty() ? planDownloads(doc, runningVersion, forceFull, fullUpdateKeys) : plan;
}

} // namespace updateplan

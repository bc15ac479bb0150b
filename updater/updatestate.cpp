/*
 * Keeps one version string in a small per-user file, so that it outlasts the process. Reading and
 * writing derive the same path from stateDir(), and the text goes through updateplan::isVersion on
 * the way in from disk. Writing fills a temporary file first and then swaps it in; Unix does this
 * with direct system calls, other platforms through QSaveFile.
 */
#include "updatestate.h"

#include "updateplan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace updatestate {

namespace {

const char kFileName[] = "last-applied-version";

QString stateDir()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A relative XDG_STATE_HOME is to be ignored.
    const QString xdg = QFile::decodeName(qgetenv("XDG_STATE_HOME"));
    const QString base = !xdg.isEmpty() && QDir::isAbsolutePath(xdg) ? xdg : QDir::homePath() + "/.local/state";
    return base + QStringLiteral("/velmora");
#else
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#endif
}

} // namespace

QString lastAppliedPath() { return stateDir() + QLatin1Char('/') + QLatin1String(kFileName); }

bool readLastApplied(QString *version, QString *error)
{
    // Cleared first, so a missing file yields true with an empty version, and a failure never
    // leaves the caller's old value behind.
    version->clear();
    QFile f(lastAppliedPath());
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.fileName() + QStringLiteral(": ") + f.errorString();
        return false;
    }
    // Trimming drops the newline recordApplied appends: "4.4.181\n" becomes "4.4.181".
    const QString text = QString::fromUtf8(f.read(256)).trimmed();
    if (!updateplan::isVersion(text)) {
        *error = f.fileName() + QStringLiteral(": not a version");
        return false;
    }
    *version = text;
    return true;
}

bool recordApplied(const QString &version, QString *error)
{
    const QString dir = stateDir();
    const QString path = lastAppliedPath();
    const QByteArray content = version.toUtf8() + '\n';
#ifdef Q_OS_UNIX
    const auto fail = [&](const QString &what) {
        *error = what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    };
    // mkpath makes only the parents; the last directory gets its own mkdir so that it is created
    // with mode 0700. One that already exists keeps its mode.
    const QString parent = QFileInfo(dir).path();
    if (!QDir().mkpath(parent))
        return fail(parent);
    if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST)
        return fail(dir);
    // mkstemp creates the file 0600 and only for us; the rename replaces the
    // old one in one step, so a crash leaves either version, never half of one.
    QByteArray temp = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp writes the chosen name into temp's own buffer, which rename and unlink use later.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return fail(dir);
    // A short write counts as failure, and fsync comes before the rename so the final name does
    // not reach disk ahead of its content.
    const bool written = ::write(fd, content.constData(), size_t(content.size())) == content.size() && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ::close(fd);
    if (!written || ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0) {
        // close may overwrite errno after a failed write, and unlink after either failure.
        const int e = written ? errno : savedErrno;
        ::unlink(temp.constData());
        errno = e;
        return fail(path);
    }
    return true;
#else
    if (!QDir().mkpath(dir)) {
        *error = dir + QStringLiteral(": cannot create");
        return false;
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size() || !f.commit()) {
        *error = path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
#endif
}

} // namespace updatestate

/*
 * Answers the guard's system questions on Unix and keeps the instance files. prepare() picks the
 * directory and opens the lock file; then, under lock(), open() maps the block and claimPrimary()
 * takes the second flock, on the block file. The two locks are independent: unlock() ends the
 * short critical section while the claim stays until releasePrimary() or the end of the process.
 * Directories and files are checked for type, owner and mode before they are used.
 */
#include "guardplatform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace guard {

QString currentUserName()
{
    // The real uid: the same person started through sudo -E or a setuid
    // wrapper still meets their own instances.
    const uid_t uid = getuid();
    // sysconf() gives -1 when it has no fixed limit; 16384 bytes is then the starting size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int rc;
    // ERANGE means the entry did not fit. Doubling ends at 1 MiB: from 16384 that is at most six
    // more tries.
    while ((rc = getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);

    QByteArray name = qgetenv("USER");
    if (name.isEmpty())
        name = qgetenv("LOGNAME");
    return QString::fromLocal8Bit(name);
}

QString executablePath(const char *argv0)
{
    // The link names the running file whatever argv0 says. Without it, argv0 is made absolute
    // against the current directory, so a later chdir() would change the answer.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists() && self.isSymLink())
        return self.canonicalFilePath();
    return argv0 ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath() : QString();
}

qint64 unreadBytes(qintptr socketDescriptor)
{
    int n = 0;
    if (socketDescriptor < 0 || ::ioctl(int(socketDescriptor), FIONREAD, &n) != 0)
        return 0;
    return n;
}

namespace {

QString describe(const QString &path, int code)
{
    return path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(code));
}

// A directory that only this user may enter or change: not a link, ours,
// no access for group or others.
bool privateDirectoryAt(const QByteArray &path, QString *why)
{
    // lstat() looks at a link itself, so a link to a directory fails S_ISDIR. Mode 0700 passes the
    // mask 077; 0750 leaves 050 and is refused.
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        *why = describe(QFile::decodeName(path), errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        *why = QFile::decodeName(path) + QLatin1String(": not a private directory of this user");
        return false;
    }
    return true;
}

// A file we opened: regular, ours, written by nobody else.
bool privateFile(int fd, const QString &path, QString *why)
{
    // Asks the open descriptor, not the path, so the file checked is the file used. Reading by
    // others is tolerated: 0644 passes, 0664 leaves 020 and is refused.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *why = describe(path, errno);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        *why = path + QLatin1String(": not a private file of this user");
        return false;
    }
    return true;
}

int openPrivateFile(const QString &path, QString *why)
{
    // An existing file is opened as it is, and O_NOFOLLOW fails on a link. O_CLOEXEC matters for
    // the locks: a flock belongs to the open file, so a started program that inherited the
    // descriptor could keep it held after this process ends.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        *why = describe(path, errno);
        return -1;
    }
    if (!privateFile(fd, path, why)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool flockRetrying(int fd, int operation)
{
    int rc;
    // Only an interrupting signal repeats the call. With LOCK_NB, a lock held elsewhere fails with
    // EWOULDBLOCK and returns false at once.
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {}
    return rc == 0;
}

} // namespace

QString privateDirectory(QString *error)
{
    QString why;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A relative value is ignored, and an unsuitable directory is no error yet: the home directory
    // is tried next.
    if (!runtime.isEmpty() && runtime.startsWith('/') && privateDirectoryAt(runtime, &why))
        return QFile::decodeName(runtime);

    const QString home = QDir::homePath();
    const QByteArray dir = QFile::encodeName(home + QLatin1String("/.velmora-instances"));
    if (home.isEmpty() || home == QLatin1String("/")) {
        why = QStringLiteral("no home directory");
    } else {
        // A directory left by an earlier start is normal, but it must still pass the same check as
        // any other.
        if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
            why = describe(QFile::decodeName(dir), errno);
        else if (privateDirectoryAt(dir, &why))
            return QFile::decodeName(dir);
    }
    // When both places fail, the reason given is that of the home directory, not of
    // XDG_RUNTIME_DIR.
    if (error)
        *error = why;
    return QString();
}

QString localServerName(const QString &key)
{
    const QString dir = privateDirectory();
    if (dir.isEmpty())
        return QString();
    // sun_path holds the path and its terminating NUL. 24 characters of the
    // key tell this user's few keys apart just as well.
    const QString full = dir + QLatin1Char('/') + key;
    // The strict comparison leaves room for the NUL. With /run/user/1000 and a 44-character key
    // the path has 14 + 1 + 44 = 59 bytes and is used whole.
    if (size_t(QFile::encodeName(full).size()) < sizeof(sockaddr_un::sun_path))
        return full;
    return dir + QLatin1Char('/') + key.left(24);
}

InstanceStore::InstanceStore(const QString &key) : key(key) {}

InstanceStore::~InstanceStore()
{
    // Both flocks are given up while their descriptors are still open. The files stay on disk for
    // the next start.
    releasePrimary();
    unlock();
    if (data)
        ::munmap(data, sizeof(InstanceBlock));
    if (blockFd >= 0)
        ::close(blockFd);
    if (lockFd >= 0)
        ::close(lockFd);
}

bool InstanceStore::fail(const QString &what, int code)
{
    errorText = what;
    errorCode = code;
    return false;
}

bool InstanceStore::prepare()
{
    QString why;
    const QString dir = privateDirectory(&why);
    if (dir.isEmpty())
        return fail(QLatin1String("no private directory for the instance files: ") + why, EACCES);
    // The key becomes part of a file name, so it must not contain a slash; deriveGuardKey()
    // replaces them.
    lockPath = dir + QLatin1Char('/') + key + QLatin1String(".lock");
    blockPath = dir + QLatin1Char('/') + key + QLatin1String(".block");
    server = localServerName(key);
    // Never removed: removing a lock file races with its next user.
    lockFd = openPrivateFile(lockPath, &why);
    if (lockFd < 0)
        return fail(why, errno ? errno : EACCES);
    return true;
}

bool InstanceStore::lock()
{
    // Repeated calls are not counted: one unlock() ends them all.
    if (locked)
        return true;
    if (lockFd < 0 || !flockRetrying(lockFd, LOCK_EX))
        return fail(describe(lockPath, lockFd < 0 ? EBADF : errno), errno);
    locked = true;
    return true;
}

bool InstanceStore::tryLock()
{
    if (locked)
        return true;
    // Failure leaves the error text alone, as a lock held elsewhere is an expected answer here.
    if (lockFd < 0 || !flockRetrying(lockFd, LOCK_EX | LOCK_NB))
        return false;
    locked = true;
    return true;
}

bool InstanceStore::unlock()
{
    // Without the lock this succeeds and does nothing, so the destructor can call it in any state.
    const bool ok = !locked || ::flock(lockFd, LOCK_UN) == 0;
    if (!ok)
        fail(describe(lockPath, errno), errno);
    locked = false;
    return ok;
}

bool InstanceStore::open(bool *created)
{
    *created = false;
    if (data)
        return true;
    QString why;
    blockFd = openPrivateFile(blockPath, &why);
    if (blockFd < 0)
        return fail(why, EACCES);
    struct stat st {};
    if (::fstat(blockFd, &st) != 0)
        return fail(describe(blockPath, errno), errno);
    // Cutting to 0 first drops any partial content, so the file grows back to 152 zero bytes. The
    // size must be right before mapping: touching mapped pages past the end of a file raises
    // SIGBUS.
    if (st.st_size < qint64(sizeof(InstanceBlock))) {
        // New, or cut short by a start that died while making it.
        if (::ftruncate(blockFd, 0) != 0 || ::ftruncate(blockFd, sizeof(InstanceBlock)) != 0)
            return fail(describe(blockPath, errno), errno);
        *created = true;
    }
    // MAP_SHARED lets every process that maps the file see the others' writes.
    void *p = ::mmap(nullptr, sizeof(InstanceBlock), PROT_READ | PROT_WRITE, MAP_SHARED, blockFd, 0);
    if (p == MAP_FAILED)
        return fail(describe(blockPath, errno), errno);
    data = static_cast<InstanceBlock *>(p);
    return true;
}

bool InstanceStore::claimPrimary(const InstanceBlock &)
{
    // Needs open() first, since the claim is a flock on blockFd. LOCK_NB keeps a start from
    // waiting, with the store's lock held, for as long as another primary runs.
    if (claimed)
        return true;
    // Whatever the block records: a primary that ended, however, let go.
    claimed = blockFd >= 0 && flockRetrying(blockFd, LOCK_EX | LOCK_NB);
    return claimed;
}

void InstanceStore::releasePrimary()
{
    // Only the flock goes; the block's fields stay as they are and have to be marked free
    // separately.
    if (claimed)
        ::flock(blockFd, LOCK_UN);
    claimed = false;
}

bool InstanceStore::serverTrusted() const
{
    // False as well before prepare() has set the name or while no socket exists there. A link is
    // not followed.
    struct stat st {};
    return !server.isEmpty() && ::lstat(QFile::encodeName(server).constData(), &st) == 0 && S_ISSOCK(st.st_mode)
        && st.st_uid == ::geteuid();
}

} // namespace guard

#include "guardplatform.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

namespace guard {

QString currentUserName()
{
    // The real uid: the same person started through sudo -E or a setuid
    // wrapper still meets their own instances.
    const uid_t uid = getuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    int rc;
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
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists() && self.isSymLink())
        return self.canonicalFilePath();
    return argv0 ? QFileInfo(QString::fromLocal8Bit(argv0)).absoluteFilePath() : QString();
}

bool processRunning(qint64 processId)
{
    if (processId <= 0 || processId != qint64(pid_t(processId)))
        return false;
    if (processId == qint64(getpid()))
        return false; // our own id, recorded by a dead process before us
    if (kill(pid_t(processId), 0) != 0 && errno != EPERM)
        return false;
    // A killed primary whose parent has not reaped it yet still has an id.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const int end = line.lastIndexOf(')');
        if (end > 0 && end + 2 < line.size()) {
            const char state = line.at(end + 2);
            if (state == 'Z' || state == 'X')
                return false;
        }
    }
    return true;
}

qint64 unreadBytes(qintptr socketDescriptor)
{
    int n = 0;
    if (socketDescriptor < 0 || ::ioctl(int(socketDescriptor), FIONREAD, &n) != 0)
        return 0;
    return n;
}

bool dropUnusedSegment(const QString &nativeKey)
{
    // The same key QSharedMemory derives from its key file.
    const key_t key = ftok(QFile::encodeName(nativeKey).constData(), 'Q');
    if (key == -1)
        return false;
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return false;
    shmid_ds info{};
    if (shmctl(id, IPC_STAT, &info) != 0 || info.shm_nattch != 0)
        return false;
    return shmctl(id, IPC_RMID, nullptr) == 0;
}

StartLock::StartLock(const QString &key) : path(QDir::tempPath() + QLatin1Char('/') + key + QLatin1String(".lock")) {}

StartLock::~StartLock()
{
    unlock();
    if (fd >= 0)
        ::close(fd);
}

bool StartLock::lock() { return take(LOCK_EX); }

bool StartLock::tryLock() { return take(LOCK_EX | LOCK_NB); }

bool StartLock::take(int operation)
{
    if (held)
        return true;
    if (fd < 0) {
        // Never removed: removing a lock file races with its next user.
        fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            error = path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    int rc;
    while ((rc = ::flock(fd, operation)) != 0 && errno == EINTR) {}
    if (rc != 0) {
        if (errno == EWOULDBLOCK)
            return false;
        error = path + QLatin1String(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    held = true;
    return true;
}

void StartLock::unlock()
{
    if (held && fd >= 0)
        ::flock(fd, LOCK_UN);
    held = false;
}

} // namespace guard

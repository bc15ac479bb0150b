// POSIX layer of startdetached.h: posix_spawn, and a process descriptor watched by the
// caller's event loop to collect the child.
#include "startdetached.h"

#include <QByteArray>
#include <QFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

#if defined(__linux__) && !defined(SYS_pidfd_open)
#define SYS_pidfd_open 434
#endif

namespace spawn {

namespace {

std::atomic<bool> useProcessDescriptors{true};

int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    if (useProcessDescriptors.load())
        return int(::syscall(SYS_pidfd_open, pid, 0)); // close-on-exec by default
#else
    Q_UNUSED(pid);
#endif
    errno = ENOSYS;
    return -1;
}

// The wait status of an ended child, or -1 when it is not (or no longer) ours.
int collect(pid_t pid, int options)
{
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid, &status, options);
    } while (got < 0 && errno == EINTR);
    return got == pid ? status : -1;
}

} // namespace

Started startDetached(const QString &program, const QStringList &arguments)
{
    Started result;
    // Everything the child reads, made here: the strings live until posix_spawn returns.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()) + 1);
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    if (int rc = ::posix_spawnattr_init(&attr)) {
        result.error = rc;
        return result;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // Signals the shell ignores (SIGPIPE) or blocks must not carry over.
    ::posix_spawnattr_setsigdefault(&attr, &all);
    ::posix_spawnattr_setsigmask(&attr, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    // Like a program the user started: not in the shell's session, so the
    // end of the shell's terminal does not end it.
    flags |= POSIX_SPAWN_SETSID;
#endif
    ::posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.error = rc;
        return result;
    }
    result.pid = pid;
    return result;
}

void reap(qint64 childPid, std::function<void(int status)> done)
{
    const pid_t pid = pid_t(childPid);
    if (pid <= 0)
        return;
    const int fd = openProcessDescriptor(pid);
    if (fd < 0) {
        if (errno == ESRCH)
            return; // already collected by someone else: nothing left to wait for
        std::thread([pid] { collect(pid, 0); }).detach();
        return;
    }
    // Readable once the child has ended; collected on this thread's loop.
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, fd, pid, done] {
        const int status = collect(pid, WNOHANG);
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        if (done && status != -1)
            done(status);
    });
}

void setProcessDescriptorsForTests(bool use) { useProcessDescriptors.store(use); }

} // namespace spawn

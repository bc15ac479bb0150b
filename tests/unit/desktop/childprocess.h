#pragma once
// Children of the desktop tests (Xvfb, trayer, sway): started with fork and
// exec, everything the child needs made before the fork, since a child must
// not allocate (a sanitizer's allocator lock may be held by another thread at
// the fork). The child gets SIGTERM if the test dies first.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testchild {

// `env` null: the test's own environment. `keepFd`: left as it is in the
// child (the other standard descriptors go to /dev/null).
inline pid_t launch(std::vector<std::string> argv, const std::vector<std::string> *env = nullptr, int keepFd = -1)
{
    std::vector<char *> args, envp;
    for (std::string &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envCopy = env ? *env : std::vector<std::string>();
    for (std::string &e : envCopy)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    char **childEnv = env ? envp.data() : environ;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent)
        ::_exit(127);
    const int devnull = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2})
        if (fd != keepFd)
            ::dup2(devnull, fd);
    ::execvpe(args[0], args.data(), childEnv);
    ::_exit(127);
}

// SIGTERM, then SIGKILL after `graceMs`; always reaped.
inline void stop(pid_t pid, int graceMs = 2000)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < graceMs / 10; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace testchild

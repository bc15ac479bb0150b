// Linux/Unix platform layer of Process: the child dies with the shell.
#include "process.h"

#include <csignal>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

void Process::platformBeforeStart()
{
    // Recorded before the fork so that the child can tell whether the shell
    // died before the death signal was armed.
    parentPid = qint64(::getpid());
}

void Process::onStarted() {}

void Process::setupChildProcess()
{
    // Runs in the forked child: only async-signal-safe calls here.
#ifdef __linux__
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit(127);
#endif
    // The death signal only covers a parent that dies after prctl().
    if (qint64(::getppid()) != parentPid)
        ::_exit(127);
}

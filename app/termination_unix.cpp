#include "termination.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// app/'s logging category; this is the folder's only file that logs.
Q_LOGGING_CATEGORY(lcApp, "velmora.app")

int wakeFds[2] = {-1, -1};
std::atomic<int> received{0};

extern "C" void onSignal(int sig)
{
    // Only async-signal-safe calls here. Repeats (a session manager and a
    // process-group kill often both send one) change nothing: the quit
    // sequence is already under way and is bounded.
    int none = 0;
    if (!received.compare_exchange_strong(none, sig))
        return;
    const char byte = char(sig);
    ssize_t ignored = ::write(wakeFds[1], &byte, 1);
    (void)ignored;
}

void installHandlers()
{
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace

void rearmTerminationSignals()
{
    if (wakeFds[0] != -1)
        installHandlers();
}

void quitOnTerminationSignals(std::function<void()> onTerminate)
{
    if (wakeFds[0] != -1)
        return;
    if (::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcApp, "Cannot watch for termination signals: %s", strerror(errno));
        return;
    }
    auto *notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, onTerminate] {
        char byte = 0;
        while (::read(wakeFds[0], &byte, 1) > 0) {}
        notifier->setEnabled(false);
        qCInfo(lcApp, "Signal %d received, quitting", received.load());
        onTerminate();
    });
    installHandlers();
}

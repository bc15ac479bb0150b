// Session-bus platform layer of ScreenSaver: org.freedesktop.ScreenSaver's
// Inhibit/UnInhibit, asynchronous.
#include "desktoplog.h"
#include "screensaver.h"
#include "screensaver_interface.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>
#include <QTimer>

#include <memory>

namespace {

const char kSuccess[] = "Successful to enable/disable screen saver (enabled: %d)";
const char kFailure[] = "Failed to enable/disable screen saver (enabled: %d)";

// Process-wide hold, shared by every ScreenSaver. Owns the reply watchers so
// that a reply still counts when the ScreenSaver that asked is gone.
class Hold : public QObject {
public:
    static Hold &instance()
    {
        static Hold *hold = new Hold(QCoreApplication::instance());
        return *hold;
    }

    void disable();
    void enable();

private:
    explicit Hold(QObject *parent) : QObject(parent) {}
    OrgFreedesktopScreenSaverInterface &proxy();
    void release(uint cookie);
    template <typename Done> void watch(const QDBusPendingCall &call, Done done);

    OrgFreedesktopScreenSaverInterface *iface = nullptr;
    // Cookies of holds in force, oldest first.
    QList<uint> cookies;
    // Inhibit calls still waiting for their reply that no enable() has yet claimed.
    int unclaimedInhibits = 0;
    // Counts enable() calls: an Inhibit reply that finds the count moved on
    // since its call was made is released at once.
    quint64 enables = 0;
};

OrgFreedesktopScreenSaverInterface &Hold::proxy()
{
    if (!iface) {
        iface = new OrgFreedesktopScreenSaverInterface(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                       QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                       QDBusConnection::sessionBus(), this);
    }
    return *iface;
}

// Runs `done` once with the finished call, never from within this function:
// a call that fails at once (no bus) is reported from the event loop like any
// other, and Qt does not signal those.
template <typename Done> void Hold::watch(const QDBusPendingCall &call, Done done)
{
    auto *watcher = new QDBusPendingCallWatcher(call, this);
    auto handled = std::make_shared<bool>(false);
    auto run = [watcher, handled, done] {
        if (*handled)
            return;
        *handled = true;
        watcher->deleteLater();
        done(*watcher);
    };
    connect(watcher, &QDBusPendingCallWatcher::finished, this, run);
    if (watcher->isFinished())
        QTimer::singleShot(0, this, run);
}

void Hold::disable()
{
    const quint64 epoch = enables;
    const QString app =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velmora") : QCoreApplication::applicationName();
    ++unclaimedInhibits;
    watch(proxy().Inhibit(app, QStringLiteral("Playing media")), [this, epoch](const QDBusPendingCall &call) {
        const QDBusPendingReply<uint> reply = call;
        const bool releaseWanted = enables != epoch;
        if (!releaseWanted)
            --unclaimedInhibits;
        if (reply.isError()) {
            qCWarning(lcDesktop, kFailure, 0);
            // The enable() that waited for this hold has nothing to release.
            if (releaseWanted)
                qCWarning(lcDesktop, kFailure, 1);
            return;
        }
        qCDebug(lcDesktop, kSuccess, 0);
        if (releaseWanted)
            release(reply.value());
        else
            cookies.append(reply.value());
    });
}

void Hold::enable()
{
    ++enables;
    // Holds still on their way are released, and logged, when their replies
    // come; this enable() claims them.
    const bool claimed = unclaimedInhibits > 0;
    unclaimedInhibits = 0;
    if (!cookies.isEmpty()) {
        const QList<uint> held = cookies;
        cookies.clear();
        for (uint cookie : held)
            release(cookie);
        return;
    }
    if (!claimed)
        qCWarning(lcDesktop, kFailure, 1);
}

void Hold::release(uint cookie)
{
    watch(proxy().UnInhibit(cookie), [](const QDBusPendingCall &call) {
        const QDBusPendingReply<> reply = call;
        if (reply.isError())
            qCWarning(lcDesktop, kFailure, 1);
        else
            qCDebug(lcDesktop, kSuccess, 1);
    });
}

} // namespace

void ScreenSaver::disable() { Hold::instance().disable(); }

void ScreenSaver::enable() { Hold::instance().enable(); }

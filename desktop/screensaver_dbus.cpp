// Session-bus platform layer of ScreenSaver: org.freedesktop.ScreenSaver's
// Inhibit/UnInhibit, asynchronous.
#include "screensaver.h"
#include "screensaver_interface.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QList>

namespace {

const char kSuccess[] = "Successful to enable/disable screen saver (enabled: %d)";
const char kFailure[] = "Failed to enable/disable screen saver (enabled: %d)";

// Process-wide hold, shared by every ScreenSaver. Owns the reply watchers so
// that a reply still counts when the ScreenSaver that asked is gone.
class Hold : public QObject
{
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

    OrgFreedesktopScreenSaverInterface *iface = nullptr;
    // Cookies of holds in force, oldest first.
    QList<uint> cookies;
    // Inhibit calls still waiting for their reply.
    int pendingInhibits = 0;
    // Counts enable() calls: an Inhibit reply that finds the count moved on
    // since its call was made is released at once.
    quint64 enables = 0;
};

OrgFreedesktopScreenSaverInterface &Hold::proxy()
{
    if (!iface) {
        iface = new OrgFreedesktopScreenSaverInterface(
            QStringLiteral("org.freedesktop.ScreenSaver"),
            QStringLiteral("/org/freedesktop/ScreenSaver"), QDBusConnection::sessionBus(), this);
    }
    return *iface;
}

void Hold::disable()
{
    const quint64 epoch = enables;
    const QString app = QCoreApplication::applicationName().isEmpty()
                            ? QStringLiteral("Velmora")
                            : QCoreApplication::applicationName();
    ++pendingInhibits;
    auto *watcher =
        new QDBusPendingCallWatcher(proxy().Inhibit(app, QStringLiteral("Playing media")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, epoch](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                --pendingInhibits;
                const QDBusPendingReply<uint> reply = *w;
                const bool releaseWanted = enables != epoch;
                if (reply.isError()) {
                    qWarning(kFailure, 0);
                    // The enable() that waited for this hold has nothing to release.
                    if (releaseWanted)
                        qWarning(kFailure, 1);
                    return;
                }
                qDebug(kSuccess, 0);
                if (releaseWanted)
                    release(reply.value());
                else
                    cookies.append(reply.value());
            });
}

void Hold::enable()
{
    ++enables;
    if (!cookies.isEmpty()) {
        const QList<uint> held = cookies;
        cookies.clear();
        for (uint cookie : held)
            release(cookie);
        return;
    }
    // A hold still on its way is released, and logged, when its reply comes.
    if (pendingInhibits > 0)
        return;
    qWarning(kFailure, 1);
}

void Hold::release(uint cookie)
{
    auto *watcher = new QDBusPendingCallWatcher(proxy().UnInhibit(cookie), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<> reply = *w;
        if (reply.isError())
            qWarning(kFailure, 1);
        else
            qDebug(kSuccess, 1);
    });
}

} // namespace

void ScreenSaver::disable()
{
    Hold::instance().disable();
}

void ScreenSaver::enable()
{
    Hold::instance().enable();
}

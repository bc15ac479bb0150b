// Session-bus platform layer of ScreenSaver: org.freedesktop.ScreenSaver's
// Inhibit/UnInhibit, asynchronous.
//
// Services differ in where they answer: most at /org/freedesktop/ScreenSaver,
// some (Debian's xssproxy) only at /ScreenSaver, so a call that the first path
// does not know is tried at the other. A service's holds end with the
// connection that granted them, so the bus name is watched: when it changes
// hands, the old cookies are forgotten and a hold the policy still wants is
// taken again from the new owner.
//
// Where no service answers, or the one that held leaves the bus, the window
// system's own hold (windowhold.h) keeps the screen on until the policy
// releases it or a service holds again. The log says which one holds.
//
// Idle sleep is held off by logind on the system bus (Inhibit "idle" in block
// mode): the hold lasts as long as the descriptor it hands out is kept open,
// and ends when it is closed (or with the shell). Only "idle": a suspend the
// user asks for must still happen while a film plays.
#include "desktoplog.h"
#include "screensaver.h"
#include "screensaver_interface.h"
#include "windowhold.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const char kService[] = "org.freedesktop.ScreenSaver";
const char kLogin[] = "org.freedesktop.login1";
// Where services answer, in the order they are tried.
const char *const kPaths[] = {"/org/freedesktop/ScreenSaver", "/ScreenSaver"};
constexpr int kPathCount = int(sizeof(kPaths) / sizeof(kPaths[0]));

const char kSuccess[] = "Successful to enable/disable screen saver (enabled: %d)";

// The failure line, with its reason after it.
void logFailure(int enabled, const QString &reason)
{
    qCWarning(lcDesktop, "Failed to enable/disable screen saver (enabled: %d): %s", enabled, qUtf8Printable(reason));
}

QString describe(const QDBusError &error) { return error.name() + QStringLiteral(": ") + error.message(); }

// Nobody on the bus answers for the screen saver: no bus, no such name, or
// no answer in time. Anything else is the service's own answer.
bool noService(const QDBusError &error)
{
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return true;
    default:
        return false;
    }
}

// The service is there but has no such call at that path: worth trying the
// next one. A refusal is an answer, and is not retried elsewhere.
bool unknownAtPath(const QDBusError &error)
{
    return error.type() == QDBusError::UnknownMethod || error.type() == QDBusError::UnknownObject
        || error.type() == QDBusError::UnknownInterface;
}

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
    struct Grant {
        uint cookie;
        QString issuer; // unique bus name of the service connection that granted it
        int path; // index into kPaths: where it was granted, and where it is given back
    };

    explicit Hold(QObject *parent);
    OrgFreedesktopScreenSaverInterface &proxy(int path);
    // `again`: asked of a new owner for a hold the policy still wants.
    void inhibit(bool again = false);
    void inhibitAt(int path, quint64 epoch, int tries, bool again);
    void release(const Grant &grant);
    void ownerChanged(const QString &oldOwner, const QString &newOwner);
    template <typename Done> void watch(const QDBusPendingCall &call, Done done);
    // The window system's hold, taken while the policy wants one that no
    // service grants, and given back once one does or the policy releases.
    void holdByWindowSystem(const QString &why);
    void releaseWindowSystem();
    void holdSleep();
    void releaseSleep();

    OrgFreedesktopScreenSaverInterface *proxies[kPathCount] = {};
    // Holds in force, oldest first.
    QList<Grant> grants;
    // Inhibit calls still waiting for their reply that no enable() has yet claimed.
    int unclaimedInhibits = 0;
    // Counts enable() calls: an Inhibit reply that finds the count moved on
    // since its call was made is released at once.
    quint64 enables = 0;
    // Between disable() and enable(): what a new owner is asked for.
    bool wanted = false;
    // The service's owner as last seen; ownerKnown is false until the first
    // reply or change notice.
    QString owner;
    bool ownerKnown = false;
    // Unique names that have left the bus (never used again by another).
    QSet<QString> departed;
    // The path that answered last; a new owner starts from the first again.
    int preferredPath = 0;
    // What holds through the window system (empty: nothing does).
    QString windowSystemHold;
    // logind's sleep lock: open while it holds; asked once per disable(), and
    // a reply that comes after the release (the epoch moved on) is dropped.
    QDBusUnixFileDescriptor sleepLock;
    quint64 sleepEpoch = 0;
    bool sleepAsked = false;
    bool sleepFailureLogged = false;
};

Hold::Hold(QObject *parent) : QObject(parent)
{
    // Before the first call goes out, so that no change of hands is missed.
    auto *watcher = new QDBusServiceWatcher(QString::fromLatin1(kService), QDBusConnection::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                ownerChanged(oldOwner, newOwner);
            });
}

OrgFreedesktopScreenSaverInterface &Hold::proxy(int path)
{
    if (!proxies[path]) {
        proxies[path] = new OrgFreedesktopScreenSaverInterface(
            QString::fromLatin1(kService), QString::fromLatin1(kPaths[path]), QDBusConnection::sessionBus(), this);
    }
    return *proxies[path];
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
    wanted = true;
    holdSleep();
    inhibit();
}

void Hold::inhibit(bool again)
{
    ++unclaimedInhibits;
    inhibitAt(preferredPath, enables, 1, again);
}

void Hold::inhibitAt(int path, quint64 epoch, int tries, bool again)
{
    const QString app =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velmora") : QCoreApplication::applicationName();
    watch(proxy(path).Inhibit(app, QStringLiteral("Playing media")),
          [this, path, epoch, tries, again](const QDBusPendingCall &call) {
              const QDBusPendingReply<uint> reply = call;
              if (reply.isError() && unknownAtPath(reply.error()) && tries < kPathCount) {
                  inhibitAt((path + 1) % kPathCount, epoch, tries + 1, again);
                  return;
              }
              const bool releaseWanted = enables != epoch;
              if (!releaseWanted)
                  --unclaimedInhibits;
              if (reply.isError()) {
                  logFailure(0, describe(reply.error()));
                  if (!releaseWanted && (noService(reply.error()) || unknownAtPath(reply.error())))
                      holdByWindowSystem(describe(reply.error()));
                  // The enable() that waited for this hold has nothing to release.
                  if (releaseWanted)
                      logFailure(1, QStringLiteral("the hold to release was never granted"));
                  return;
              }
              const Grant grant{reply.value(), reply.reply().service(), path};
              if (!releaseWanted && std::any_of(grants.cbegin(), grants.cend(), [&](const Grant &g) {
                      return g.issuer == grant.issuer;
                  })) {
                  // A second hold from the same owner: the notice of a new
                  // owner and the hold that owner granted crossed, and both
                  // asked. One hold is enough; this one is given back unannounced.
                  watch(proxy(grant.path).UnInhibit(grant.cookie), [](const QDBusPendingCall &) {});
                  return;
              }
              qCDebug(lcDesktop, kSuccess, 0);
              preferredPath = path;
              // Another name than the owner last seen: one that has left since,
              // or the next owner, whose notice is still on its way.
              if (!ownerKnown || (grant.issuer != owner && !departed.contains(grant.issuer))) {
                  owner = grant.issuer;
                  ownerKnown = true;
              }
              if (grant.issuer != owner) {
                  // Granted by an owner that has left since: the hold went with it,
                  // and the new owner would not know the cookie.
                  if (releaseWanted)
                      logFailure(1, QStringLiteral("the service that granted the hold has left the bus"));
                  return;
              }
              if (releaseWanted) {
                  release(grant);
              } else {
                  grants.append(grant);
                  qCInfo(lcDesktop, "screen-saver hold: %s", kService);
                  releaseWindowSystem();
              }
          });
}

void Hold::enable()
{
    ++enables;
    wanted = false;
    releaseSleep();
    const bool windowSystemHeld = !windowSystemHold.isEmpty();
    releaseWindowSystem();
    // Holds still on their way are released, and logged, when their replies
    // come; this enable() claims them.
    const bool claimed = unclaimedInhibits > 0;
    unclaimedInhibits = 0;
    if (!grants.isEmpty()) {
        const QList<Grant> held = grants;
        grants.clear();
        for (const Grant &grant : held)
            release(grant);
        return;
    }
    if (windowSystemHeld)
        qCDebug(lcDesktop, kSuccess, 1);
    else if (!claimed)
        logFailure(1, QStringLiteral("nothing is held"));
}

void Hold::release(const Grant &grant)
{
    watch(proxy(grant.path).UnInhibit(grant.cookie), [](const QDBusPendingCall &call) {
        const QDBusPendingReply<> reply = call;
        if (reply.isError())
            logFailure(1, describe(reply.error()));
        else
            qCDebug(lcDesktop, kSuccess, 1);
    });
}

void Hold::ownerChanged(const QString &oldOwner, const QString &newOwner)
{
    owner = newOwner;
    ownerKnown = true;
    preferredPath = 0;
    // A service's holds end with the connection that granted them.
    if (!oldOwner.isEmpty()) {
        departed.insert(oldOwner);
        grants.erase(std::remove_if(grants.begin(), grants.end(), [&](const Grant &g) { return g.issuer == oldOwner; }),
                     grants.end());
    }
    if (newOwner.isEmpty()) {
        qCDebug(lcDesktop) << "screen-saver service left the bus";
        if (wanted)
            holdByWindowSystem(QStringLiteral("the screen-saver service left the bus"));
        return;
    }
    if (wanted && grants.isEmpty()) {
        qCDebug(lcDesktop) << "screen-saver service has a new owner" << newOwner << "- holding it off again";
        inhibit(true);
    }
}

void Hold::holdByWindowSystem(const QString &why)
{
    if (!wanted || !windowSystemHold.isEmpty())
        return;
    windowSystemHold = windowhold::take();
    if (windowSystemHold.isEmpty())
        qCWarning(lcDesktop, "screen-saver hold: none (%s; the window system offers no hold)", qUtf8Printable(why));
    else
        qCInfo(lcDesktop, "screen-saver hold: %s (%s)", qUtf8Printable(windowSystemHold), qUtf8Printable(why));
}

void Hold::holdSleep()
{
    if (sleepAsked)
        return;
    sleepAsked = true;
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kLogin), QStringLiteral("/org/freedesktop/login1"),
                                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    const QString app =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Velmora") : QCoreApplication::applicationName();
    call << QStringLiteral("idle") << app << QStringLiteral("Playing media") << QStringLiteral("block");
    const quint64 epoch = sleepEpoch;
    watch(QDBusConnection::systemBus().asyncCall(call), [this, epoch](const QDBusPendingCall &done) {
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = done;
        if (epoch != sleepEpoch)
            return; // released meanwhile: the descriptor closes with the reply
        if (reply.isError() || !reply.value().isValid()) {
            // Said once at warning level: without a system bus it fails on every hold.
            const QString why = reply.isError() ? describe(reply.error()) : QStringLiteral("no descriptor");
            if (sleepFailureLogged)
                qCDebug(lcDesktop, "sleep hold: none (%s)", qUtf8Printable(why));
            else
                qCWarning(lcDesktop, "sleep hold: none (%s)", qUtf8Printable(why));
            sleepFailureLogged = true;
            return;
        }
        sleepLock = reply.value();
        qCInfo(lcDesktop, "sleep hold: %s", kLogin);
    });
}

void Hold::releaseSleep()
{
    ++sleepEpoch;
    sleepAsked = false;
    if (!sleepLock.isValid())
        return;
    sleepLock = QDBusUnixFileDescriptor();
    qCInfo(lcDesktop, "sleep hold: %s released", kLogin);
}

void Hold::releaseWindowSystem()
{
    if (windowSystemHold.isEmpty())
        return;
    windowhold::release();
    qCInfo(lcDesktop, "screen-saver hold: %s released", qUtf8Printable(windowSystemHold));
    windowSystemHold.clear();
}

} // namespace

void ScreenSaver::disable() { Hold::instance().disable(); }

void ScreenSaver::enable() { Hold::instance().enable(); }

// A stand-in org.freedesktop.ScreenSaver service for the screen-saver tests.
// Prints every call it receives on standard output:
//   "Inhibit <application>|<reason> -> <cookie>"   or "... -> refused"
//   "UnInhibit <cookie>"                            or "... unknown"
//   "<method> at <path> unknown"                    (mode "xssproxy")
// Mode (first argument): "normal"; "slow" answers Inhibit after 500 ms;
// "refuse" answers Inhibit with an error; "xssproxy" answers only at
// /ScreenSaver and, as Debian's xssproxy does, with UnknownMethod at
// /org/freedesktop/ScreenSaver. A second argument "replace" takes the name
// from the stand-in that holds it (each one allows that).
// Mode "login1" is instead org.freedesktop.login1's Manager (on the bus it is
// started on): Inhibit prints "Inhibit <what>|<who>|<why>|<mode>" and hands
// out the write end of a pipe, as logind does; OpenLocks says how many of
// those the clients still keep open.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QSet>
#include <QTimer>

#include <cstdio>
#include <poll.h>
#include <unistd.h>

static void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class StandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit StandIn(const QString &mode) : mode(mode) {}

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        if (mode == QLatin1String("refuse")) {
            say(QStringLiteral("Inhibit %1|%2 -> refused").arg(application, reason));
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not now"));
            return 0;
        }
        const uint cookie = nextCookie++;
        held.insert(cookie);
        say(QStringLiteral("Inhibit %1|%2 -> %3").arg(application, reason).arg(cookie));
        if (mode == QLatin1String("slow")) {
            setDelayedReply(true);
            const QDBusMessage reply = message().createReply(cookie);
            QDBusConnection bus = connection();
            QTimer::singleShot(500, this, [bus, reply]() mutable { bus.send(reply); });
        }
        return cookie;
    }

    void UnInhibit(uint cookie)
    {
        if (!held.remove(cookie)) {
            say(QStringLiteral("UnInhibit %1 unknown").arg(cookie));
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no such cookie"));
            return;
        }
        say(QStringLiteral("UnInhibit %1").arg(cookie));
    }

private:
    QString mode;
    // Differs between runs, so a cookie kept from an earlier stand-in is unknown here.
    uint nextCookie = uint(QCoreApplication::applicationPid() % 10000) * 100 + 1;
    QSet<uint> held;
};

class Login1 : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public slots:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        say(QStringLiteral("Inhibit %1|%2|%3|%4").arg(what, who, why, mode));
        int fds[2];
        if (::pipe(fds) != 0)
            return QDBusUnixFileDescriptor();
        readEnds << fds[0];
        const QDBusUnixFileDescriptor out(fds[1]); // a copy of its own
        ::close(fds[1]);
        return out;
    }

    // Locks whose write end some client still holds.
    uint OpenLocks()
    {
        uint open = 0;
        for (int fd : qAsConst(readEnds)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0)
                ++open;
        }
        return open;
    }

private:
    QList<int> readEnds;
};

// What xssproxy's D-Bus library answers at a path it has no handler for.
class NoSuchMethod : public QDBusVirtualObject {
public:
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        say(QStringLiteral("%1 at %2 unknown").arg(message.member(), message.path()));
        connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                                 QStringLiteral("Method \"%1\" doesn't exist").arg(message.member())));
        return true;
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1, QStringLiteral("normal"));
    const bool replace = app.arguments().value(2) == QLatin1String("replace");
    StandIn standIn(mode);
    NoSuchMethod noSuchMethod;
    Login1 login1;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (mode == QLatin1String("login1")) {
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &login1, QDBusConnection::ExportAllSlots)
            || !bus.registerService(QStringLiteral("org.freedesktop.login1")))
            return 1;
        std::printf("READY\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (mode == QLatin1String("xssproxy")) {
        if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &noSuchMethod))
            return 1;
        if (!bus.registerObject(QStringLiteral("/ScreenSaver"), &standIn, QDBusConnection::ExportAllSlots))
            return 1;
    } else {
        for (const char *path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
            if (!bus.registerObject(QString::fromLatin1(path), &standIn, QDBusConnection::ExportAllSlots))
                return 1;
        }
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> got = bus.interface()->registerService(
        QStringLiteral("org.freedesktop.ScreenSaver"),
        replace ? QDBusConnectionInterface::ReplaceExistingService : QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::AllowReplacement);
    if (!got.isValid() || got.value() != QDBusConnectionInterface::ServiceRegistered)
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "screensaver_standin.moc"

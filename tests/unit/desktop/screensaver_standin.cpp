// A stand-in org.freedesktop.ScreenSaver service for the screen-saver tests.
// Prints every call it receives on standard output:
//   "Inhibit <application>|<reason> -> <cookie>"   or "... -> refused"
//   "UnInhibit <cookie>"                            or "... unknown"
// Mode (first argument): "normal"; "slow" answers Inhibit after 500 ms;
// "refuse" answers Inhibit with an error.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QSet>
#include <QTimer>

#include <cstdio>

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
    static void say(const QString &line)
    {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }

    QString mode;
    // Differs between runs, so a cookie kept from an earlier stand-in is unknown here.
    uint nextCookie = uint(QCoreApplication::applicationPid() % 10000) * 100 + 1;
    QSet<uint> held;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    StandIn standIn(app.arguments().value(1, QStringLiteral("normal")));
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const char *path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"}) {
        if (!bus.registerObject(QString::fromLatin1(path), &standIn, QDBusConnection::ExportAllSlots))
            return 1;
    }
    if (!bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver")))
        return 1;
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}

#include "screensaver_standin.moc"

#pragma once
// A session bus of the test's own: a dbus-daemon child that lives as long as
// the object. Start it before the process first uses the session bus.
#include <QByteArray>
#include <QProcess>
#include <QString>

class PrivateBus {
public:
    ~PrivateBus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it; returns its
    // address, or an empty string when it did not start.
    QString start()
    {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        daemon.start();
        if (!daemon.waitForStarted(5000))
            return QString();
        QByteArray out;
        while (!out.contains('\n') && daemon.waitForReadyRead(5000))
            out += daemon.readAllStandardOutput();
        const QByteArray address = out.trimmed();
        if (!address.isEmpty())
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        return QString::fromUtf8(address);
    }

private:
    QProcess daemon;
};

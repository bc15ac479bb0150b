// ScreenSaver against a stand-in org.freedesktop.ScreenSaver service on a
// private session bus that this test starts.
#include "screensaver.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <cstring>

namespace {

QStringList captured;
QtMessageHandler previousHandler = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("screen saver"))) {
        const char *level = type == QtDebugMsg ? "debug" : type == QtWarningMsg ? "warning" : "other";
        captured << QString::fromLatin1(level) + QLatin1Char(' ') + message;
    }
    previousHandler(type, context, message);
}

QString ok(int enabled)
{
    return QStringLiteral("debug Successful to enable/disable screen saver (enabled: %1)").arg(enabled);
}
QString failed(int enabled)
{
    return QStringLiteral("warning Failed to enable/disable screen saver (enabled: %1)").arg(enabled);
}

// Without a session bus at all: disable, enable, and exit when both outcomes
// are logged. Run as a child of the test with a bus address that leads nowhere.
int noBusChild(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    previousHandler = qInstallMessageHandler(capture);
    ScreenSaver s;
    s.disable();
    s.enable();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (captured.size() >= 2)
            app.quit();
    });
    poll.start(10);
    QTimer::singleShot(10000, &app, [&] { app.exit(3); });
    return app.exec();
}

} // namespace

class TestScreenSaver : public QObject {
    Q_OBJECT

    QProcess bus;

private slots:
    void initTestCase()
    {
        bus.setProgram(QStringLiteral("dbus-daemon"));
        bus.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        bus.start();
        QVERIFY(bus.waitForStarted(5000));
        QByteArray address;
        while (!address.contains('\n') && bus.waitForReadyRead(5000))
            address += bus.readAllStandardOutput();
        address = address.trimmed();
        QVERIFY2(!address.isEmpty(), "no private bus");
        // Before the first use of the session bus in this process.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        previousHandler = qInstallMessageHandler(capture);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(previousHandler);
        bus.kill();
        bus.waitForFinished(5000);
    }

    void holdAndRelease_data()
    {
        QTest::addColumn<QString>("service"); // stand-in mode, or "none"
        QTest::addColumn<QString>("calls"); // d = disable(), e = enable()
        QTest::addColumn<QStringList>("log"); // in any order
        QTest::addColumn<int>("inhibits"); // Inhibit calls the service sees

        QTest::newRow("disable then enable") << "normal"
                                             << "de" << QStringList{ok(0), ok(1)} << 1;
        QTest::newRow("enable while the hold is pending") << "slow"
                                                          << "de" << QStringList{ok(0), ok(1)} << 1;
        QTest::newRow("two cycles") << "normal"
                                    << "dede" << QStringList{ok(0), ok(1), ok(0), ok(1)} << 2;
        QTest::newRow("two cycles, all pending") << "slow"
                                                 << "dede" << QStringList{ok(0), ok(0), ok(1), ok(1)} << 2;
        QTest::newRow("enable with nothing held") << "normal"
                                                  << "e" << QStringList{failed(1)} << 0;
        QTest::newRow("enable twice") << "normal"
                                      << "dee" << QStringList{ok(0), ok(1), failed(1)} << 1;
        QTest::newRow("service refuses") << "refuse"
                                         << "de" << QStringList{failed(0), failed(1)} << 1;
        QTest::newRow("no service") << "none"
                                    << "de" << QStringList{failed(0), failed(1)} << 0;
    }

    // Every cookie the service hands out is released exactly once, by the
    // enable() that follows, and each outcome is logged once.
    void holdAndRelease()
    {
        QFETCH(QString, service);
        QFETCH(QString, calls);
        QFETCH(QStringList, log);
        QFETCH(int, inhibits);

        QProcess standIn;
        if (service != QLatin1String("none")) {
            standIn.start(QCoreApplication::applicationDirPath() + QStringLiteral("/desktop_screensaver_standin"),
                          {service});
            QVERIFY(standIn.waitForStarted(5000));
            QVERIFY(standIn.waitForReadyRead(5000));
            QCOMPARE(standIn.readLine().trimmed(), QByteArray("READY"));
        }

        captured.clear();
        ScreenSaver s;
        for (QChar c : calls) {
            if (c == QLatin1Char('d'))
                s.disable();
            else
                s.enable();
        }
        // Nothing waited for the service: its answers are still on the way.
        if (service == QLatin1String("slow"))
            QCOMPARE(captured, QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(captured.size(), log.size(), 10000);
        QTest::qWait(700); // room for a late, unwanted call or line
        QStringList got = captured;
        got.sort();
        log.sort();
        QCOMPARE(got, log);

        QStringList inhibited, released;
        if (service != QLatin1String("none")) {
            const QStringList lines =
                QString::fromUtf8(standIn.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            standIn.kill();
            standIn.waitForFinished(5000);
            const QRegularExpression inhibit(QStringLiteral("^Inhibit (.*)\\|(.*) -> (\\S+)$"));
            for (const QString &line : lines) {
                const auto m = inhibit.match(line);
                if (m.hasMatch()) {
                    QCOMPARE(m.captured(1), QCoreApplication::applicationName());
                    QVERIFY(!m.captured(2).isEmpty());
                    if (m.captured(3) != QLatin1String("refused"))
                        inhibited << m.captured(3);
                    --inhibits;
                } else if (line.startsWith(QLatin1String("UnInhibit "))) {
                    released << line.mid(10);
                } else {
                    QFAIL(qPrintable(QStringLiteral("unexpected line: ") + line));
                }
            }
        }
        QCOMPARE(inhibits, 0);
        inhibited.sort();
        released.sort();
        QCOMPARE(released, inhibited);
    }

    void noSessionBus()
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent/velmora-test-bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--no-bus")});
        QVERIFY(child.waitForFinished(20000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QString err = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(err.contains(failed(0).mid(8)), qPrintable(err));
        QVERIFY2(err.contains(failed(1).mid(8)), qPrintable(err));
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--no-bus") == 0)
        return noBusChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestScreenSaver test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screensaver.moc"

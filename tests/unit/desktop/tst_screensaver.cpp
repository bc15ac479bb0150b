// ScreenSaver against stand-in org.freedesktop.ScreenSaver services, and
// Debian's xssproxy, on a private session bus that this test starts.
#include "privatebus.h"
#include "screensaver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <algorithm>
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
// The failure line and the start of its reason (a D-Bus error name, or why
// there was nothing to call).
QString failed(int enabled, const QString &reason)
{
    return QStringLiteral("warning Failed to enable/disable screen saver (enabled: %1): %2").arg(enabled).arg(reason);
}

const QString kServiceUnknown = QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown: ");
const QString kNothingHeld = QStringLiteral("nothing is held");

// Whether every line of `got` begins with one entry of `want`, each entry
// used once, in any order.
bool sameLines(QStringList got, const QStringList &want)
{
    if (got.size() != want.size())
        return false;
    for (const QString &w : want) {
        const auto it = std::find_if(got.begin(), got.end(), [&](const QString &g) { return g.startsWith(w); });
        if (it == got.end())
            return false;
        got.erase(it);
    }
    return true;
}

// Lets this process take in what the bus has told it so far (a change of the
// name's owner among it): a call to the bus returns only after every message
// the bus sent before its answer.
void settle()
{
    QDBusConnection::sessionBus().interface()->serviceOwner(QStringLiteral("org.freedesktop.ScreenSaver"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// A stand-in service (screensaver_standin.cpp), ready once it has the name
// and this process has seen it take it, as a long-running shell would have.
bool startStandIn(QProcess &p, const QStringList &args)
{
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/desktop_screensaver_standin"), args);
    if (!p.waitForStarted(5000) || !p.waitForReadyRead(5000))
        return false;
    if (p.readLine().trimmed() != "READY")
        return false;
    settle();
    return true;
}

void stopProcess(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    p.kill();
    p.waitForFinished(5000);
    settle();
}

// What a stand-in has printed so far, one call a line; `seen` keeps it.
QStringList calls(QProcess &p, QStringList &seen)
{
    seen += QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return seen;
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

    PrivateBus bus;

private slots:
    void initTestCase()
    {
        // Before the first use of the session bus in this process. The same
        // bus stands in for the system bus, where logind would be.
        const QString address = bus.start();
        QVERIFY2(!address.isEmpty(), "no private bus");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        previousHandler = qInstallMessageHandler(capture);
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void holdAndRelease_data()
    {
        QTest::addColumn<QString>("service"); // stand-in mode, or "none"
        QTest::addColumn<QString>("calls"); // d = disable(), e = enable(), w = wait for their outcomes
        QTest::addColumn<QStringList>("log"); // in any order; failure lines by their start
        QTest::addColumn<int>("inhibits"); // Inhibit calls the service grants or refuses
        QTest::addColumn<int>("misses"); // calls answered "no such method here"

        const QString neverGranted = QStringLiteral("the hold to release was never granted");
        QTest::newRow("disable then enable") << "normal"
                                             << "de" << QStringList{ok(0), ok(1)} << 1 << 0;
        QTest::newRow("enable while the hold is pending") << "slow"
                                                          << "de" << QStringList{ok(0), ok(1)} << 1 << 0;
        QTest::newRow("two cycles") << "normal"
                                    << "dede" << QStringList{ok(0), ok(1), ok(0), ok(1)} << 2 << 0;
        QTest::newRow("two cycles, all pending") << "slow"
                                                 << "dede" << QStringList{ok(0), ok(0), ok(1), ok(1)} << 2 << 0;
        QTest::newRow("enable with nothing held") << "normal"
                                                  << "e" << QStringList{failed(1, kNothingHeld)} << 0 << 0;
        QTest::newRow("enable twice") << "normal"
                                      << "dee" << QStringList{ok(0), ok(1), failed(1, kNothingHeld)} << 1 << 0;
        QTest::newRow("service refuses")
            << "refuse"
            << "de"
            << QStringList{failed(0, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied: not now")),
                           failed(1, neverGranted)}
            << 1 << 0;
        QTest::newRow("no service") << "none"
                                    << "de" << QStringList{failed(0, kServiceUnknown), failed(1, neverGranted)} << 0
                                    << 0;
        // Answers only at /ScreenSaver: the first hold finds it there, later
        // calls go there at once, and every cookie goes back where it came from.
        QTest::newRow("only at /ScreenSaver") << "xssproxy"
                                              << "de" << QStringList{ok(0), ok(1)} << 1 << 1;
        QTest::newRow("only at /ScreenSaver, two cycles")
            << "xssproxy"
            << "dewde" << QStringList{ok(0), ok(1), ok(0), ok(1)} << 2 << 1;
        QTest::newRow("only at /ScreenSaver, all pending")
            << "xssproxy"
            << "dede" << QStringList{ok(0), ok(0), ok(1), ok(1)} << 2 << 2;
    }

    // Every cookie the service hands out is released exactly once, by the
    // enable() that follows, and each outcome is logged once.
    void holdAndRelease()
    {
        QFETCH(QString, service);
        QFETCH(QString, calls);
        QFETCH(QStringList, log);
        QFETCH(int, inhibits);
        QFETCH(int, misses);

        QProcess standIn;
        if (service != QLatin1String("none"))
            QVERIFY(startStandIn(standIn, {service}));

        captured.clear();
        ScreenSaver s;
        int made = 0;
        for (QChar c : calls) {
            if (c == QLatin1Char('w')) {
                QTRY_COMPARE_WITH_TIMEOUT(captured.size(), made, 10000);
                continue;
            }
            ++made;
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
        QVERIFY2(sameLines(captured, log), qPrintable(captured.join(QLatin1Char('\n'))));

        QStringList inhibited, released;
        if (service != QLatin1String("none")) {
            const QStringList lines =
                QString::fromUtf8(standIn.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            stopProcess(standIn);
            const QRegularExpression inhibit(QStringLiteral("^Inhibit (.*)\\|(.*) -> (\\S+)$"));
            for (const QString &line : lines) {
                const auto m = inhibit.match(line);
                if (m.hasMatch()) {
                    QCOMPARE(m.captured(1), QCoreApplication::applicationName());
                    QVERIFY(!m.captured(2).isEmpty());
                    if (m.captured(3) != QLatin1String("refused"))
                        inhibited << m.captured(3);
                    --inhibits;
                } else if (line == QLatin1String("Inhibit at /org/freedesktop/ScreenSaver unknown")) {
                    --misses;
                } else if (line.startsWith(QLatin1String("UnInhibit ")) && !line.endsWith(QLatin1String("unknown"))) {
                    released << line.mid(10);
                } else {
                    QFAIL(qPrintable(QStringLiteral("unexpected line: ") + line));
                }
            }
        }
        QCOMPARE(inhibits, 0);
        QCOMPARE(misses, 0);
        inhibited.sort();
        released.sort();
        QCOMPARE(released, inhibited);
    }

    void ownerChanges_data()
    {
        QTest::addColumn<QString>("first"); // the stand-in before the change, or "none"
        QTest::addColumn<QString>(
            "second"); // "restart": the first ends, another starts; "replace": another takes the name
        QTest::addColumn<QString>("before"); // calls before the change
        QTest::addColumn<QString>("after"); // calls once the new owner has what it is asked for
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("inhibits"); // what the new owner is asked to hold

        QTest::newRow("restart while held") << "normal"
                                            << "restart"
                                            << "d"
                                            << "e" << QStringList{ok(0), ok(0), ok(1)} << 1;
        QTest::newRow("taken over while held") << "normal"
                                               << "replace"
                                               << "d"
                                               << "e" << QStringList{ok(0), ok(0), ok(1)} << 1;
        QTest::newRow("appears while wanted") << "none"
                                              << "restart"
                                              << "d"
                                              << "e" << QStringList{failed(0, kServiceUnknown), ok(0), ok(1)} << 1;
        // Released before the change: the new owner sees only what comes after.
        QTest::newRow("restart while released") << "normal"
                                                << "restart"
                                                << "de"
                                                << "de" << QStringList{ok(0), ok(1), ok(0), ok(1)} << 1;
    }

    // A hold is lost with the service that granted it: while it is wanted,
    // the new owner of the name is asked again, and its own cookie (never an
    // old one) is what enable() gives back.
    void ownerChanges()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, log);
        QFETCH(int, inhibits);

        auto run = [](ScreenSaver &s, const QString &calls) {
            for (QChar c : calls)
                c == QLatin1Char('d') ? s.disable() : s.enable();
        };
        QProcess old, fresh;
        if (first != QLatin1String("none"))
            QVERIFY(startStandIn(old, {first}));
        captured.clear();
        ScreenSaver s;
        run(s, before);
        QTRY_COMPARE_WITH_TIMEOUT(captured.size(), int(before.size()), 10000);

        if (second == QLatin1String("restart")) {
            stopProcess(old);
            QVERIFY(startStandIn(fresh, {QStringLiteral("normal")}));
        } else {
            QVERIFY(startStandIn(fresh, {QStringLiteral("normal"), QStringLiteral("replace")}));
        }
        QStringList seen;
        if (before.endsWith(QLatin1Char('d')))
            QTRY_VERIFY_WITH_TIMEOUT(!calls(fresh, seen).isEmpty(), 10000);
        run(s, after);
        QTRY_COMPARE_WITH_TIMEOUT(captured.size(), log.size(), 10000);
        QTest::qWait(700); // room for a late, unwanted call or line
        QVERIFY2(sameLines(captured, log), qPrintable(captured.join(QLatin1Char('\n'))));

        const QRegularExpression inhibit(QStringLiteral("^Inhibit .* -> (\\d+)$"));
        QStringList granted, released;
        for (const QString &line : calls(fresh, seen)) {
            const auto m = inhibit.match(line);
            if (m.hasMatch())
                granted << m.captured(1);
            else if (line.startsWith(QLatin1String("UnInhibit ")) && !line.endsWith(QLatin1String("unknown")))
                released << line.mid(10);
            else
                QFAIL(qPrintable(QStringLiteral("unexpected line: ") + line));
        }
        QCOMPARE(granted.size(), inhibits);
        QCOMPARE(released, granted);
        stopProcess(fresh);
        stopProcess(old);
    }

    // A service that starts as the hold is asked for: the bus's notice of its
    // new owner is still on its way when the hold goes out, and the hold is
    // granted by that same owner. One hold, one success line, and every cookie
    // the service granted is given back by enable().
    void noticeAfterHold()
    {
        // The client is already watching the name, as in a running shell.
        ScreenSaver s;
        captured.clear();
        s.enable();
        QTRY_COMPARE_WITH_TIMEOUT(captured.size(), 1, 10000);

        QProcess svc;
        svc.start(QCoreApplication::applicationDirPath() + QStringLiteral("/desktop_screensaver_standin"),
                  {QStringLiteral("normal")});
        QVERIFY(svc.waitForStarted(5000) && svc.waitForReadyRead(5000));
        QCOMPARE(svc.readLine().trimmed(), QByteArray("READY"));
        // No settle(): the owner notice stays queued behind this call.
        captured.clear();
        s.disable();
        QTRY_COMPARE_WITH_TIMEOUT(captured, QStringList{ok(0)}, 10000);
        QTest::qWait(700); // room for a second hold
        QCOMPARE(captured, QStringList{ok(0)});
        s.enable();
        QTRY_COMPARE_WITH_TIMEOUT(captured, (QStringList{ok(0), ok(1)}), 10000);
        QTest::qWait(300);

        const QRegularExpression inhibit(QStringLiteral("^Inhibit .* -> (\\d+)$"));
        QStringList seen, granted, released;
        for (const QString &line : calls(svc, seen)) {
            const auto m = inhibit.match(line);
            if (m.hasMatch())
                granted << m.captured(1);
            else if (line.startsWith(QLatin1String("UnInhibit ")))
                released << line.mid(10);
        }
        QVERIFY2(!granted.isEmpty(), qPrintable(seen.join(QLatin1Char('\n'))));
        granted.sort();
        released.sort();
        QCOMPARE(released, granted);
        stopProcess(svc);
    }

    // Debian's xssproxy itself, when installed: it answers only at
    // /ScreenSaver and suspends the X screen saver while held.
    void xssproxy()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("xssproxy"));
        if (program.isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs xssproxy (scripts/setup installs it) and an X display");
        QProcess proxy;
        // Line-buffered, so that each request shows up as it is handled.
        proxy.start(QStringLiteral("stdbuf"), {QStringLiteral("-oL"), program, QStringLiteral("-v")});
        QVERIFY(proxy.waitForStarted(5000));
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QStringLiteral("org.freedesktop.ScreenSaver")), 10000);

        QByteArray out;
        auto said = [&](const char *what) {
            out += proxy.readAllStandardOutput();
            return out.contains(what);
        };
        captured.clear();
        ScreenSaver s;
        s.disable();
        QTRY_VERIFY_WITH_TIMEOUT(said("Disabling screensaver"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(captured, QStringList{ok(0)}, 10000);
        s.enable();
        QTRY_VERIFY_WITH_TIMEOUT(said("Enabling screensaver"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(captured, (QStringList{ok(0), ok(1)}), 10000);
        QVERIFY2(out.contains("Uninhibit request"), out.constData());
        stopProcess(proxy);
    }

    // logind holds off sleep while the hold is on: the lock it hands out is
    // kept open until enable(), and one that arrives after enable() is not kept.
    void sleepHold()
    {
        QProcess login;
        QVERIFY(startStandIn(login, {QStringLiteral("login1")}));
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("OpenLocks"));
        const auto openLocks = [&] {
            const QDBusMessage r = QDBusConnection::sessionBus().call(ask);
            return r.arguments().value(0, -1).toInt();
        };
        QStringList seen;
        ScreenSaver s;
        s.disable();
        QTRY_COMPARE_WITH_TIMEOUT(calls(login, seen).size(), 1, 10000);
        QCOMPARE(seen,
                 QStringList{
                     QStringLiteral("Inhibit idle|%1|Playing media|block").arg(QCoreApplication::applicationName())});
        QTRY_COMPARE_WITH_TIMEOUT(openLocks(), 1, 10000);
        s.enable();
        QTRY_COMPARE_WITH_TIMEOUT(openLocks(), 0, 10000);

        // Released before logind's answer is in.
        s.disable();
        s.enable();
        QTRY_COMPARE_WITH_TIMEOUT(calls(login, seen).size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(openLocks(), 0, 10000);
        settle();
        QCOMPARE(openLocks(), 0);
        stopProcess(login);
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
        // The specified lines, each with its reason.
        QVERIFY2(err.contains(failed(0, QStringLiteral("org.freedesktop.DBus.Error.")).mid(8)), qPrintable(err));
        QVERIFY2(err.contains(failed(1, QStringLiteral("the hold to release was never granted")).mid(8)),
                 qPrintable(err));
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

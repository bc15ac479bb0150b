// SystemTray, ClipboardProxy and ScreenSaver on a real X server: this test
// starts its own Xvfb and, for a system tray without a window manager,
// trayer. xdotool clicks the icon and picks menu entries; a helper process
// reads and writes the clipboard from outside. There is no session bus, so
// the screen saver is held through the X server.
#include "clipboardproxy.h"
#include "screensaver.h"
#include "systemtray.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "childprocess.h"

namespace {

// Starts Xvfb on a free display (it picks the number itself) and returns it.
pid_t startXvfb(std::string &display)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = testchild::launch(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, nullptr,
        fds[1]);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (number.empty()) {
        testchild::stop(pid);
        return -1;
    }
    display = ":" + number;
    return pid;
}

bool runTool(const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    const bool done = p.waitForFinished(10000);
    if (out)
        *out = p.readAllStandardOutput();
    if (done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
        return true;
    qWarning() << "xdotool" << args << "failed:" << p.readAllStandardError();
    return false;
}

bool runXset(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xset"), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The screen-saver hold lines of the log, each up to its reason.
QStringList heldLines;
QtMessageHandler heldPrevious = nullptr;
void noteHold(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("screen-saver hold: ")))
        heldLines << message.section(QStringLiteral(" ("), 0, 0);
    if (heldPrevious)
        heldPrevious(type, context, message);
}

QString helperPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/desktop_helper"); }

QAction *actionNamed(QObject *tray, const QString &text)
{
    for (QAction *a : tray->findChildren<QAction *>())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

class TestX11 : public QObject {
    Q_OBJECT

    SystemTray *tray = nullptr;

    // The widget Qt shows in an X11 tray; Qt may replace it, so it is looked
    // up afresh for every click.
    static QWidget *iconWidget()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qstrcmp(w->metaObject()->className(), "QSystemTrayIconSys") == 0 && w->isVisible())
                return w;
        return nullptr;
    }

    // The icon's X window once trayer has embedded it (its parent is no
    // longer the root window), empty before.
    static QString embeddedIconWindow()
    {
        QWidget *w = iconWidget();
        if (!w)
            return QString();
        const QString id = QString::number(w->winId());
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-children"), QStringLiteral("-id"), id});
        if (!info.waitForFinished(10000))
            return QString();
        const QByteArray out = info.readAllStandardOutput();
        const int at = out.indexOf("Parent window id:");
        if (at < 0 || out.indexOf("(the root window)", at) == out.indexOf('(', at))
            return QString();
        return id;
    }

    // Clicks the icon with `button` (1 left, 2 middle, 3 right). The pointer
    // first leaves and re-enters the icon, so that the press is not sent before
    // the icon knows the pointer is over it. The context menu opens on the
    // press, under the pointer: the release waits until the menu is up, so that
    // it cannot land on an entry. Right after a menu has closed, Qt can let the
    // next press go by without a menu; that press is repeated.
    bool click(int button)
    {
        // Waits for conditions get room for a busy machine; only a press that
        // Qt let go by costs its whole wait.
        runTool({"mousemove", "10", "700"});
        if (!QTest::qWaitFor(
                [] {
                    QWidget *w = iconWidget();
                    return w && !w->underMouse();
                },
                30000))
            return false;
        const QString window = embeddedIconWindow();
        if (window.isEmpty() || !runTool({"mousemove", "--window", window, "4", "4"}))
            return false;
        if (!QTest::qWaitFor(
                [] {
                    QWidget *w = iconWidget();
                    return w && w->underMouse();
                },
                30000))
            return false;
        if (button != 3)
            return runTool({"click", QString::number(button)});
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!runTool({"mousedown", "3"}))
                return false;
            const bool opened = QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 10000);
            if (!runTool({"mouseup", "3"}))
                return false;
            if (opened)
                return true;
        }
        return false;
    }

private slots:
    void initTestCase()
    {
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 15000);
        tray = new SystemTray();
        QTRY_VERIFY_WITH_TIMEOUT(!embeddedIconWindow().isEmpty(), 15000);
    }

    void cleanupTestCase()
    {
        if (tray)
            tray->hideIconTray();
        delete tray;
    }

    void menuEntries()
    {
        QAction *show = actionNamed(tray, QStringLiteral("Show window"));
        QAction *onTop = actionNamed(tray, QStringLiteral("Always on top"));
        QAction *quit = actionNamed(tray, QStringLiteral("Quit"));
        QVERIFY(show && onTop && quit);
        QVERIFY(show->isCheckable());
        QVERIFY(onTop->isCheckable());
        QVERIFY(!quit->isCheckable());
        QCOMPARE(show->associatedWidgets().size(), 1);
        auto *menu = qobject_cast<QMenu *>(show->associatedWidgets().first());
        QVERIFY(menu);
        QCOMPARE(menu->actions(), (QList<QAction *>{show, onTop, quit}));
    }

    void stateSlots_data()
    {
        QTest::addColumn<QByteArray>("slot");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QByteArray>("property");
        QTest::newRow("show checked") << QByteArray("updateVisibleAction") << true << "Show window"
                                      << QByteArray("checked");
        QTest::newRow("show unchecked") << QByteArray("updateVisibleAction") << false << "Show window"
                                        << QByteArray("checked");
        QTest::newRow("on top checked") << QByteArray("updateIsOnTop") << true << "Always on top"
                                        << QByteArray("checked");
        QTest::newRow("on top unchecked")
            << QByteArray("updateIsOnTop") << false << "Always on top" << QByteArray("checked");
        QTest::newRow("on top disabled") << QByteArray("alwaysOnTopEnabled") << false << "Always on top"
                                         << QByteArray("enabled");
        QTest::newRow("on top enabled") << QByteArray("alwaysOnTopEnabled") << true << "Always on top"
                                        << QByteArray("enabled");
    }

    // Each slot changes its own entry and nothing else; texts never change.
    void stateSlots()
    {
        QFETCH(QByteArray, slot);
        QFETCH(bool, value);
        QFETCH(QString, entry);
        QFETCH(QByteArray, property);
        const QStringList names{"Show window", "Always on top", "Quit"};
        // Start from the opposite state so that a slot doing nothing fails.
        QAction *target = actionNamed(tray, entry);
        QVERIFY(target);
        target->setProperty(property, !value);
        QMap<QString, QVariantList> before;
        for (const QString &n : names) {
            QAction *a = actionNamed(tray, n);
            QVERIFY(a);
            before[n] = {a->isChecked(), a->isEnabled()};
        }
        QVERIFY(QMetaObject::invokeMethod(tray, slot.constData(), Q_ARG(bool, value)));
        for (const QString &n : names) {
            QAction *a = actionNamed(tray, n);
            QVERIFY2(a, qPrintable(n + QStringLiteral(" lost its text")));
            QVariantList expected = before[n];
            if (n == entry)
                expected[property == "checked" ? 0 : 1] = value;
            QCOMPARE((QVariantList{a->isChecked(), a->isEnabled()}), expected);
        }
        actionNamed(tray, QStringLiteral("Always on top"))->setEnabled(true);
    }

    void clicks_data()
    {
        QTest::addColumn<QList<int>>("buttons");
        QTest::addColumn<int>("menuDowns"); // entries stepped through, 0: no entry chosen
        QTest::addColumn<QStringList>("signalsSeen");
        QTest::newRow("plain click") << QList<int>{1} << 0 << QStringList{"signalIconActivated"};
        QTest::newRow("middle click is ignored") << QList<int>{2, 1} << 0 << QStringList{"signalIconActivated"};
        QTest::newRow("context click opens the menu only")
            << QList<int>{3} << 0 << QStringList{"signalIconMenuAboutToShow"};
        QTest::newRow("Show window") << QList<int>{3} << 1 << QStringList{"signalIconMenuAboutToShow", "signalShow"};
        QTest::newRow("Always on top") << QList<int>{3} << 2
                                       << QStringList{"signalIconMenuAboutToShow", "signalAlwaysOnTop"};
        QTest::newRow("Quit") << QList<int>{3} << 3 << QStringList{"signalIconMenuAboutToShow", "signalQuit"};
    }

    void clicks()
    {
        QFETCH(QList<int>, buttons);
        QFETCH(int, menuDowns);
        QFETCH(QStringList, signalsSeen);
        const QStringList all{"signalIconMenuAboutToShow", "signalIconActivated", "signalShow", "signalAlwaysOnTop",
                              "signalQuit"};
        QMap<QString, QSignalSpy *> spies;
        for (const QString &name : all) {
            const int index = tray->metaObject()->indexOfSignal(qPrintable(name + QStringLiteral("()")));
            QVERIFY(index >= 0);
            spies[name] = new QSignalSpy(tray, ("2" + name + "()").toLatin1().constData());
        }
        auto cleanup = qScopeGuard([&] { qDeleteAll(spies); });

        for (int b : buttons)
            QVERIFY(click(b));
        if (buttons.last() == 3) {
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() != nullptr, 10000);
            QStringList keys{"key"};
            for (int i = 0; i < menuDowns; ++i)
                keys << QStringLiteral("Down");
            keys << (menuDowns > 0 ? QStringLiteral("Return") : QStringLiteral("Escape"));
            QVERIFY(runTool(keys));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == nullptr, 10000);
        }
        for (const QString &name : signalsSeen)
            QTRY_VERIFY2_WITH_TIMEOUT(spies[name]->count() >= 1, qPrintable(name), 10000);
        QTest::qWait(200); // room for a stray second signal
        for (const QString &name : all)
            QVERIFY2(spies[name]->count() == (signalsSeen.contains(name) ? 1 : 0),
                     qPrintable(QStringLiteral("%1 emitted %2 times").arg(name).arg(spies[name]->count())));
    }

    void clipboard_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("clipboard") << QStringLiteral("clipboard");
        QTest::newRow("selection") << QStringLiteral("selection");
    }

    // Text set through the proxy is what other programs read, and text set by
    // another program is announced and read through the proxy.
    void clipboard()
    {
        QFETCH(QString, mode);
        const bool selection = mode == QLatin1String("selection");
        const char *property = selection ? "selectionText" : "text";
        const char *otherProperty = selection ? "text" : "selectionText";
        ClipboardProxy proxy;
        QSignalSpy changed(&proxy, selection ? SIGNAL(selectionChanged()) : SIGNAL(dataChanged()));

        proxy.setProperty(otherProperty, QStringLiteral("untouched"));
        const QString ours = QStringLiteral("magnet:?xt=urn:btih:0123 — ünï %1\nsecond line").arg(mode);
        QVERIFY(proxy.setProperty(property, ours));
        QTRY_VERIFY(changed.count() >= 1);
        QCOMPARE(proxy.property(property).toString(), ours);
        QCOMPARE(proxy.property(otherProperty).toString(), QStringLiteral("untouched"));

        QProcess reader;
        reader.start(helperPath(), {QStringLiteral("clip-read"), mode});
        // The reader's request is answered by this process's event loop.
        QTRY_VERIFY_WITH_TIMEOUT(reader.state() == QProcess::NotRunning, 10000);
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()), ours);

        changed.clear();
        const QString theirs = QStringLiteral("velmora://from-elsewhere/%1").arg(mode);
        QProcess owner;
        owner.start(helperPath(), {QStringLiteral("clip-set"), mode, theirs});
        QVERIFY(owner.waitForReadyRead(10000));
        QTRY_VERIFY_WITH_TIMEOUT(changed.count() >= 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(proxy.property(property).toString(), theirs, 10000);
        QCOMPARE(proxy.property(otherProperty).toString(), QStringLiteral("untouched"));
        owner.kill();
        owner.waitForFinished(5000);
    }

    // With no screen-saver service on the bus, the X server's screen saver
    // stays off past its timeout while the hold is on, and comes on once it
    // is released. First, without a hold, it does come on.
    void screenSaverHold()
    {
        QVERIFY(runXset({QStringLiteral("s"), QStringLiteral("2")}));
        Display *observer = XOpenDisplay(nullptr);
        QVERIFY(observer);
        XScreenSaverInfo *info = XScreenSaverAllocInfo();
        const auto state = [&] {
            XScreenSaverQueryInfo(observer, DefaultRootWindow(observer), info);
            return info->state;
        };
        QTRY_COMPARE_WITH_TIMEOUT(state(), ScreenSaverOn, 30000);

        heldLines.clear();
        heldPrevious = qInstallMessageHandler(noteHold);
        ScreenSaver saver;
        saver.disable();
        QTRY_VERIFY_WITH_TIMEOUT(!heldLines.isEmpty(), 30000);
        XResetScreenSaver(observer);
        XSync(observer, False);
        // Well past the timeout since the reset, and still off.
        QTRY_VERIFY_WITH_TIMEOUT((state(), info->idle > 6000), 30000);
        QCOMPARE(state(), ScreenSaverOff);

        saver.enable();
        QTRY_COMPARE_WITH_TIMEOUT(state(), ScreenSaverOn, 30000);
        qInstallMessageHandler(heldPrevious);
        QCOMPARE(heldLines,
                 (QStringList{QStringLiteral("screen-saver hold: X11 XScreenSaverSuspend"),
                              QStringLiteral("screen-saver hold: X11 XScreenSaverSuspend released")}));
        XFree(info);
        XCloseDisplay(observer);
        QVERIFY(runXset({QStringLiteral("s"), QStringLiteral("off")}));
    }
};

int main(int argc, char **argv)
{
    std::string display;
    const pid_t xvfb = startXvfb(display);
    if (xvfb < 0) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    ::setenv("DISPLAY", display.c_str(), 1);
    // No session bus: the icon goes to the X11 tray, not to a status-notifier
    // host, and nothing auto-launches a bus that would outlive the test.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    const pid_t trayer = testchild::launch({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                            "--width", "200", "--heighttype", "pixel", "--height", "32"});
    int rc;
    {
        QApplication app(argc, argv);
        TestX11 test;
        rc = QTest::qExec(&test, argc, argv);
    }
    testchild::stop(trayer);
    testchild::stop(xvfb);
    return rc;
}

#include "tst_x11.moc"

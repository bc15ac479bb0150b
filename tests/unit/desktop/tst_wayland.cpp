// ScreenSaver on a Wayland compositor that offers idle inhibition: this test
// starts its own headless sway (as "nobody" when run as root: sway refuses
// root) with no session bus, shows a window and reads, through sway's IPC,
// whether that window inhibits idleness.
#include "screensaver.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <glob.h>
#include <pwd.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "childprocess.h"

namespace {

// The full path found in main before the application is built. Each inhibitIdle call hands it to
// swaymsg with -s, so the query goes to the sway started here.
std::string ipcSocket;

// Tries the pattern up to 3000 times with 10 ms between tries, so it gives up after roughly 30
// seconds. The first match is copied into *found before globfree releases glob's own strings; on a
// timeout *found is left as it was.
bool waitForPath(const std::string &pattern, std::string *found)
{
    for (int i = 0; i < 3000; ++i) {
        glob_t g{};
        if (::glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0) {
            *found = g.gl_pathv[0];
            ::globfree(&g);
            return true;
        }
        ::globfree(&g);
        ::usleep(10000);
    }
    return false;
}

// The node of sway's tree whose client is this process.
QJsonObject findOurs(const QJsonObject &node)
{
    // A node without a pid reads as 0, which is never this process's id, so such nodes are only
    // searched for children.
    if (node.value(QStringLiteral("pid")).toInt() == int(::getpid()))
        return node;
    // The config written in main makes windows float, so ours is reached through "floating_nodes";
    // looking in "nodes" alone would miss it.
    for (const char *key : {"nodes", "floating_nodes"})
        for (const QJsonValue &child : node.value(QLatin1String(key)).toArray()) {
            const QJsonObject found = findOurs(child.toObject());
            if (!found.isEmpty())
                return found;
        }
    return {};
}

// "true"/"false": whether sway says our window inhibits idleness; "absent"
// when the window is not (yet) in its tree.
QString inhibitIdle()
{
    QProcess msg;
    msg.start(QStringLiteral("swaymsg"),
              {QStringLiteral("-s"), QString::fromStdString(ipcSocket), QStringLiteral("-r"), QStringLiteral("-t"),
               QStringLiteral("get_tree")});
    // The failure text equals none of the values the test waits for, so the QTRY macros simply ask
    // again until their own timeout.
    if (!msg.waitForFinished(10000))
        return QStringLiteral("no answer");
    const QJsonObject ours = findOurs(QJsonDocument::fromJson(msg.readAllStandardOutput()).object());
    if (ours.isEmpty() || !ours.contains(QStringLiteral("inhibit_idle")))
        return QStringLiteral("absent");
    return ours.value(QStringLiteral("inhibit_idle")).toBool() ? QStringLiteral("true") : QStringLiteral("false");
}

class Painted : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::darkBlue); }
};

QStringList heldLines;
QtMessageHandler previousHandler = nullptr;
// Keeps only the text before the first " (", so "screen-saver hold: X (detail)" is stored as
// "screen-saver hold: X". Every message, matching or not, still goes on to the earlier handler.
void noteHold(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("screen-saver hold: ")))
        heldLines << message.section(QStringLiteral(" ("), 0, 0);
    previousHandler(type, context, message);
}

} // namespace

class TestWayland : public QObject {
    Q_OBJECT

private slots:
    // With no screen-saver service on the bus, the window inhibits idleness
    // while the hold is on, again after it was hidden and shown, and no
    // longer once the hold is released.
    void idleInhibit()
    {
        Painted window;
        window.resize(320, 200);
        window.show();
        // Waiting for "false" rather than "absent" shows that the window is in sway's tree and not
        // inhibiting before the hold begins.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitIdle(), QStringLiteral("false"), 30000);

        previousHandler = qInstallMessageHandler(noteHold);
        ScreenSaver saver;
        saver.disable();
        QTRY_COMPARE_WITH_TIMEOUT(inhibitIdle(), QStringLiteral("true"), 30000);

        window.hide();
        // The window must be seen to leave the tree first; otherwise the next wait could pass on
        // the state from before the hide.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitIdle(), QStringLiteral("absent"), 30000);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(inhibitIdle(), QStringLiteral("true"), 30000);

        saver.enable();
        // The handler stays installed until sway reports the release, so that the release line is
        // recorded too.
        QTRY_COMPARE_WITH_TIMEOUT(inhibitIdle(), QStringLiteral("false"), 30000);
        qInstallMessageHandler(previousHandler);
        // The list must match exactly, so a further hold line logged during the hide and show
        // would fail the test.
        QCOMPARE(heldLines,
                 (QStringList{QStringLiteral("screen-saver hold: Wayland zwp_idle_inhibit_manager_v1"),
                              QStringLiteral("screen-saver hold: Wayland zwp_idle_inhibit_manager_v1 released")}));
    }
};

int main(int argc, char **argv)
{
    // mkdtemp fills in the XXXXXX in place and returns the same buffer, so these arrays must be
    // writable and outlive every use of the pointers.
    char runtimeTemplate[] = "/tmp/velmora-sway-XXXXXX";
    const char *runtime = ::mkdtemp(runtimeTemplate);
    // The client gets a directory of its own because, when run as root, the other one is given to
    // "nobody".
    char clientTemplate[] = "/tmp/velmora-swayclient-XXXXXX";
    const char *clientRuntime = ::mkdtemp(clientTemplate);
    if (!runtime || !clientRuntime)
        return 1;
    std::vector<std::string> cmd;
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(runtime, nobody->pw_uid, nobody->pw_gid) != 0)
            return 1;
        // This prefix makes setpriv drop to "nobody" and then run the sway command appended below.
        cmd = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    const std::string config = std::string(runtime) + "/config";
    if (FILE *f = std::fopen(config.c_str(), "w")) {
        std::fputs("output HEADLESS-1 resolution 1280x720\nxwayland disable\n"
                   "for_window [app_id=\".*\"] floating enable\n",
                   f);
        std::fclose(f);
    }
    ::chmod(config.c_str(), 0644);
    cmd.insert(cmd.end(), {"sway", "-c", config});
    const std::vector<std::string> swayEnv{
        "XDG_RUNTIME_DIR=" + std::string(runtime),
        "HOME=" + std::string(runtime),
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "WLR_BACKENDS=headless",
        "WLR_LIBINPUT_NO_DEVICES=1",
        "WLR_RENDERER=pixman"};
    const pid_t sway = testchild::launch(cmd, &swayEnv);
    std::string socket;
    // The pattern must end in a digit, so "wayland-1" matches but its "wayland-1.lock" does not.
    // The result is a full path, which lets WAYLAND_DISPLAY work although the client's
    // XDG_RUNTIME_DIR differs.
    if (!waitForPath(std::string(runtime) + "/wayland-*[0-9]", &socket)
        || !waitForPath(std::string(runtime) + "/sway-ipc.*.sock", &ipcSocket)) {
        std::fprintf(stderr, "could not start sway\n");
        testchild::stop(sway, 5000);
        return 1;
    }
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", clientRuntime, 1);
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    ::unsetenv("DISPLAY");
    // No session bus, and none auto-launched: the window system holds.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-bus", 1);
    int rc;
    {
        // The platform is chosen in this constructor, so the environment must be set by now. The
        // inner scope destroys the application, and its Wayland connection, while sway is still
        // running.
        QGuiApplication app(argc, argv);
        TestWayland test;
        rc = QTest::qExec(&test, argc, argv);
    }
    testchild::stop(sway, 5000);
    QDir(QString::fromLocal8Bit(clientRuntime)).removeRecursively();
    QDir(QString::fromLocal8Bit(runtime)).removeRecursively();
    return rc;
}

#include "tst_wayland.moc"

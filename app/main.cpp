#include "documentnames.h"
#include "mainapp.h"
#include "mpvlib.h"
#include "playerpreload.h"
#include "qmlsetup.h"
#include "shelllog.h"
#include "termination.h"
#include "velmora_settings.h"

#include <QCommandLineParser>
#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSysInfo>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
void setPlatformEnvironment()
{
#ifdef Q_OS_WIN
    const auto wv = QSysInfo::windowsVersion();
    if (wv != QSysInfo::WV_None && wv <= QSysInfo::WV_WINDOWS8)
        qputenv("NODE_SKIP_PLATFORM_CHECK", "1");
    if (wv != QSysInfo::WV_None && wv <= QSysInfo::WV_WINDOWS7)
        qputenv("QT_ANGLE_PLATFORM", "d3d9");
#endif
}

// libmpv's VA-API interop draws only through EGL, and Qt's X11 platform makes
// GLX contexts unless told otherwise. Qt picks its OpenGL integration when the
// application object makes the shared context, so this runs in the guard's
// primary branch, before that: a later start that only forwards its link
// makes no context at all. Other platforms do not read the variable. Where
// EGL does not initialise, Qt's xcb platform goes on to GLX by itself. A
// user's own choice stays.
void preferEglOnX11()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
}

// Qt 5.15's Wayland client draws the window's title bar (its own decoration,
// where the compositor draws none) into each frame as the scene graph swaps,
// on the render thread, but makes and deletes that decoration on the GUI
// thread when the compositor's answer to full screen arrives. With the scene
// graph rendering on a thread of its own, the two meet now and then and the
// shell crashes on entering or leaving full screen. On Wayland the scene graph
// therefore renders on the GUI thread. A user's own choice stays. Returns
// whether the variable was set here, to be taken back once it has been read:
// programs the shell starts do not inherit it.
bool renderOnGuiThreadOnWayland()
{
    if (qEnvironmentVariableIsSet("QSG_RENDER_LOOP")
        || !QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    qputenv("QSG_RENDER_LOOP", "basic");
    return true;
}

// Runs while the guard still holds its locks: no other start rotates the log
// files at the same time.
void preparePrimary()
{
    shelllog::openForPrimary();
    preferEglOnX11();
}

// A first argument that names an existing file by a relative path becomes
// absolute in the start that received it: a later start runs in a directory
// of its own and forwards the text to a primary that would resolve it against
// its own. Done on argv before the application object reads it, so both roads
// see the same. Links, options and names of nothing stay as they are. Unix
// only: on Windows Qt reads the command line itself.
void absoluteFirstArgument(int argc, char **argv)
{
#ifdef Q_OS_UNIX
    if (argc < 2)
        return;
    const char *arg = argv[1];
    if (!*arg || arg[0] == '/' || std::strncmp(arg, "--", 2) == 0 || std::strstr(arg, "://")
        || std::strncmp(arg, "magnet:", 7) == 0)
        return;
    struct stat st;
    if (::stat(arg, &st) != 0 || S_ISDIR(st.st_mode))
        return;
    const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd)
        return;
    while (arg[0] == '.' && arg[1] == '/') {
        arg += 2;
        while (*arg == '/')
            ++arg;
    }
    static std::string absolute; // argv keeps pointing at it until the end
    absolute = cwd.get();
    if (absolute.empty() || absolute.back() != '/')
        absolute += '/';
    absolute += arg;
    argv[1] = &absolute[0];
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
#endif
}

// What `--help` prints. A text of our own: QCommandLineParser::helpText()
// needs an application object, which this answer comes before.
const char kHelpText[] = "Usage: velmora [option...] [link or file]\n"
                         "\n"
                         "Shows the Velmora web interface in a window, plays videos and runs the local\n"
                         "streaming server. A magnet:, velmora: or web link, or a video file, opens in\n"
                         "the running window; a later start hands its first argument to that window.\n"
                         "\n"
                         "Options:\n"
                         "  -h, --help         Show this help and exit.\n"
                         "  --version          Show the version and exit.\n"
                         "  --webui-url=URL    Load the web interface from URL.\n"
                         "  --development      Load the web interface from the local development server\n"
                         "                     and start no streaming server.\n"
                         "  --streaming-server With --development: start the streaming server all the same.\n"
                         "  --staging          Load the web interface from the staging service.\n"
                         "\n"
                         "The log of the last runs is in $XDG_STATE_HOME/velmora/ (~/.local/state/velmora/).\n"
                         "VELMORA_TERMINAL_LOG=debug shows every message on the terminal as well.\n";

// `--help` and `--version` answer in the start that was asked, before any
// application object or single-instance name exists: a later start must not
// forward them to the running window, and a first one must not open it. They
// count anywhere on the command line before a `--`; every other argument is
// left to the shell's own reading, so the parser's complaints about options it
// does not know are ignored. Returns true when it answered.
bool answeredInformationOption(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOption(help);
    parser.addOption(version);
    (void)parser.parse(args);
    if (parser.isSet(help)) {
        std::fputs(kHelpText, stdout);
    } else if (parser.isSet(version)) {
        std::printf("%s %s\n", velmora::settings::kAppName, velmora::settings::kAppVersion);
    } else {
        return false;
    }
    std::fflush(stdout);
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (answeredInformationOption(argc, argv))
        return 0;
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));
    shelllog::install();

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--autoplay-policy=no-user-gesture-required");
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    setPlatformEnvironment();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // Qt 5 rounds a fractional desktop scale (1.25, 1.5) to a whole one, which
    // makes the page too large or too small there; the video fills the window
    // in device pixels either way. QT_SCALE_FACTOR_ROUNDING_POLICY still wins.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // The web view lives in QML: sharing contexts replaces QtWebEngine::initialize(),
    // which would load the whole web engine before we know we are the primary.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QCoreApplication::setApplicationName(QString::fromUtf8(velmora::settings::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(velmora::settings::kAppVersion));
    QCoreApplication::setOrganizationName(QString::fromUtf8(velmora::settings::kOrgName));
    QCoreApplication::setOrganizationDomain(QString::fromUtf8(velmora::settings::kOrgDomain));

    SingleApplication::setPrimaryPreparation(&preparePrimary);
    absoluteFirstArgument(argc, argv);
    MainApp app(argc, argv, true, SingleApplication::PerUser, 1000);

    if (app.isSecondaryInstance()) {
        shelllog::openForSecondary();
        const QStringList args = QCoreApplication::arguments();
        const QByteArray message = args.size() < 2 ? QByteArrayLiteral("SHOW") : args.at(1).toUtf8();
        app.sendToPrimary(message, 100);
        return 0;
    }

    // Early, so that a request to end during start-up is not a kill either; it
    // is handled once the event loop runs, when the document exists.
    static QPointer<QObject> document;
    quitOnTerminationSignals([] {
        if (!document || !QMetaObject::invokeMethod(document, documentnames::quitRoutine))
            QCoreApplication::quit();
    });

    mpvlib::setInstanceHook(&rearmTerminationSignals);
    mpvlib::preloadLater(); // see PlayerPreload

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/velmora_window.png")));
    // Lets the desktop match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    std::setlocale(LC_NUMERIC, "C");

    if (renderOnGuiThreadOnWayland()) {
        // The scene graph picks its render loop once, for the first window
        // made; one that is never shown costs no platform window.
        delete new QQuickWindow();
        qunsetenv("QSG_RENDER_LOOP");
    }
    auto *engine = new QQmlApplicationEngine();
    registerQmlTypes();
    setContextProperties(*engine, app.autoUpdater());
    engine->load(QUrl(QStringLiteral("qrc:/main.qml")));

    QObject::connect(&app, &SingleApplication::receivedMessage, &app, &MainApp::processMessage);
    const QList<QObject *> roots = engine->rootObjects();
    QObject *root = roots.isEmpty() ? nullptr : roots.first();
    const QByteArray handler = QByteArray("1") + documentnames::messageHandler + "(QVariant,QVariant)";
    QObject::connect(&app, SIGNAL(receivedMessage(QVariant, QVariant)), root, handler.constData());
    document = root;
    new PlayerPreload(root ? root->findChild<QObject *>(QLatin1String(documentnames::webView)) : nullptr, 3000, &app);

    const int code = app.exec();
    delete engine;
    return code;
}

// A bare QML web view: the baseline the shell's idle cost and memory are
// measured against. Same application attributes as the shell (shared GL
// contexts instead of QtWebEngine::initialize(), GLES, high-DPI scaling, EGL
// on X11).
//   velmora_bare_webview [--channel] URL
// --channel adds a web channel with a stand-in transport that the page
// connects to, as in the shell: what Qt's channel costs by itself.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    // The shell draws through EGL on X11 (for libmpv's VA-API interop); with
    // software OpenGL, EGL hands each frame to the X server through the
    // socket where GLX uses shared memory, which costs the window's render
    // thread about twice as much per frame.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    const bool channel = argc > 2 && std::strcmp(argv[1], "--channel") == 0;
    if (argc < 2 || (argc > 2 && !channel)) {
        std::fprintf(stderr, "usage: %s [--channel] URL\n", argv[0]);
        return 2;
    }
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"), QUrl(QString::fromLocal8Bit(argv[argc - 1])));
    engine.rootContext()->setContextProperty(QStringLiteral("withChannel"), channel);
    engine.load(QUrl(QStringLiteral("qrc:/bare_webview.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}

// A bare QML web view: the baseline the shell's idle cost and memory are
// measured against. Same application attributes as the shell (shared GL
// contexts instead of QtWebEngine::initialize(), GLES, high-DPI scaling).
//   velmora_bare_webview URL
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL\n", argv[0]);
        return 2;
    }
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"), QUrl(QString::fromLocal8Bit(argv[1])));
    engine.load(QUrl(QStringLiteral("qrc:/bare_webview.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}

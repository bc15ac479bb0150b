// Baseline for the start-up benchmark: the least a Qt program needs to show a
// page in a QML web view. It loads the URL given as its argument and, once the
// load has succeeded, calls the page's initShellComm() the way the shell does,
// so both programs are timed to the same point.
#include <QApplication>
#include <QByteArray>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

static const char kQml[] = R"(
import QtQuick 2.7
import QtQuick.Window 2.2
import QtWebEngine 1.4

// The shell's window size rule (four fifths of the screen within 1000x650 to
// 1600x1000): with software GL the drawn area is memory and time.
Window {
    visible: true
    width: Math.max(1000, Math.min(1600, Math.floor(Screen.desktopAvailableWidth * 4 / 5)))
    height: Math.max(650, Math.min(1000, Math.floor(Screen.desktopAvailableHeight * 4 / 5)))
    color: "#0c0b11"
    WebEngineView {
        anchors.fill: parent
        backgroundColor: "transparent"
        url: pageUrl
        onLoadingChanged: {
            if (loadRequest.status === WebEngineView.LoadSucceededStatus)
                runJavaScript("try { initShellComm() } catch(e) { e.message }");
        }
    }
}
)";

int main(int argc, char **argv)
{
    // The same GL set-up as the shell: shared contexts instead of QtWebEngine::initialize().
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty(QStringLiteral("pageUrl"), QUrl(QString::fromLocal8Bit(argv[1])));
    engine.loadData(QByteArray(kQml), QUrl(QStringLiteral("bare.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}

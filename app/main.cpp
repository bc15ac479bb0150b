#include "documentnames.h"
#include "mainapp.h"
#include "mpvlib.h"
#include "playerpreload.h"
#include "qmlsetup.h"
#include "termination.h"
#include "velmora_settings.h"

#include <QIcon>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QSysInfo>
#include <clocale>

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
} // namespace

int main(int argc, char **argv)
{
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));

    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--autoplay-policy=no-user-gesture-required");
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES);
    setPlatformEnvironment();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The web view lives in QML: sharing contexts replaces QtWebEngine::initialize(),
    // which would load the whole web engine before we know we are the primary.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    QCoreApplication::setApplicationName(QString::fromUtf8(velmora::settings::kAppName));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(velmora::settings::kAppVersion));
    QCoreApplication::setOrganizationName(QString::fromUtf8(velmora::settings::kOrgName));
    QCoreApplication::setOrganizationDomain(QString::fromUtf8(velmora::settings::kOrgDomain));

    MainApp app(argc, argv, true, SingleApplication::PerUser, 1000);

    if (app.isSecondaryInstance()) {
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

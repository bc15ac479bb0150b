#include "qmlsetup.h"

#include "autoupdater.h"
#include "clipboardproxy.h"
#include "mpvobject.h"
#include "pagetransport.h"
#include "playerobserver.h"
#include "process.h"
#ifndef Q_OS_WIN
#include "mprisservice.h"
#endif
#include "screensaver.h"
#include "systemtray.h"
#include "updaterbridge.h"
#include "urlopener.h"
#include "weborigin.h"

#include <QCoreApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QTimer>
#include <QtQml>

void registerQmlTypes()
{
    qmlRegisterType<Process>("com.velmora.process", 1, 0, "Process");
    qmlRegisterType<ScreenSaver>("com.velmora.screensaver", 1, 0, "ScreenSaver");
    qmlRegisterType<MpvObject>("com.velmora.libmpv", 1, 0, "MpvObject");
    qmlRegisterType<PlayerObserver>("com.velmora.libmpv", 1, 0, "PlayerObserver");
    qmlRegisterType<ClipboardProxy>("com.velmora.clipboard", 1, 0, "Clipboard");
    PageTransport::registerType();
}

void setContextProperties(QQmlApplicationEngine &engine, AutoUpdater *updater)
{
    QQmlContext *ctx = engine.rootContext();
    ctx->setContextProperty("applicationDirPath", QCoreApplication::applicationDirPath());
    ctx->setContextProperty("appTitle", QStringLiteral("Velmora - Lirrevan"));
    // The updater lives on its own thread; the document talks to it through a
    // GUI-thread bridge so that its signal handlers run on the GUI thread.
    ctx->setContextProperty("autoUpdater", new UpdaterBridge(updater, &engine));
    // Lives, without a parent, until the process ends.
    ctx->setContextProperty("systemTray", new SystemTray());
    ctx->setContextProperty("debug", QVariant::fromValue<QObject *>(nullptr));
    ctx->setContextProperty("webOrigin", new WebOrigin(&engine));
    // Where links for the desktop go (main.qml's openExternal).
    ctx->setContextProperty("urlOpener", new UrlOpener(&engine));
    // The desktop's media controls (MPRIS); the document feeds it and carries
    // out what it asks (MediaControls.qml). Null on Windows, which has no
    // session bus.
#ifndef Q_OS_WIN
    // On the bus once the event loop runs: connecting to it is no step of
    // loading the document.
    auto *mpris = new MprisService(&engine);
    QTimer::singleShot(0, mpris, &MprisService::start);
    ctx->setContextProperty("mprisService", mpris);
#else
    ctx->setContextProperty("mprisService", QVariant::fromValue<QObject *>(nullptr));
#endif
}

import QtQuick 2.7
import QtWebEngine 1.4
import QtWebChannel 1.0
import QtQuick.Window 2.2
import QtQuick.Controls 1.4
import QtQuick.Dialogs 1.2
import QtQml 2.2
import com.velmora.process 1.0
import com.velmora.screensaver 1.0
import com.velmora.libmpv 1.0
import com.velmora.clipboard 1.0
import com.velmora.transport 1.0
import "autoupdater.js" as Autoupdater
import "settings.js" as Settings
import "transport.js" as Transport
import "webui.js" as WebUi
import "filedialog.js" as FileDialogRules
import "commandline.js" as CommandLine

// The shell's document: composes the window, the transport, the player, the
// web view, the splash and the policies, and holds the start-up and quit
// sequences. Native code reaches into it by a few names (app/documentnames.h):
// keep them.
ShellWindow {
    id: root
    visible: true
    title: appTitle
    eventSink: transport
    tray: systemTray

    property var appArguments: Qt.application.arguments
    property string platformName: Qt.platform.os
    property bool quitting: false

    // Context properties under names that the components' own properties of
    // the same name would otherwise shadow inside their blocks.
    readonly property string appDirPath: applicationDirPath

    signal autoUpdaterErr(var msg, var err)
    signal autoUpdaterRestartTimer()

    // What the transport's dispatch may touch. Kept off the published
    // transport object so the page cannot reach these objects directly.
    readonly property var transportTargets: ({
        window: root,
        player: mpv,
        transport: transport,
        screenSaver: screenSaverPolicy,
        fileDialog: fileDialog,
        autoUpdater: autoUpdater,
        openExternal: root.openExternal,
        mediaControls: mediaControls
    })

    // What the update schedule works on.
    readonly property var updateTargets: ({
        transport: transport,
        errorDialog: errorDialog,
        splash: splashScreen,
        pulse: splashScreen.pulse,
        webView: webView,
        server: streamingServer,
        quitApp: root.quitApp,
        platformName: root.platformName,
        arguments: root.appArguments
    })

    Timer {
        id: autoUpdaterLongTimer
        interval: 7200000
        repeat: false
        running: false
        onTriggered: autoUpdaterShortTimer.restart()
    }

    Timer {
        id: autoUpdaterShortTimer
        interval: 300000
        repeat: false
        running: false
    }

    // ---- start-up, forwarded messages, quit ----

    Component.onCompleted: {
        console.log("Velmora Shell version: " + Settings.appVersion);
        // Fixed values from now on, so leaving full screen does not bring back a bound size.
        root.height = root.initialHeight;
        root.width = root.initialWidth;
        serverSupervision.launchAtStartup();
        var media = CommandLine.mediaArgument(root.appArguments);
        if (media !== null)
            root.onAppOpenMedia(media);
        console.info(" **** Completed. Loading Autoupdater ***");
        webView.applyProfileSettings();
        Autoupdater.initAutoUpdater(autoUpdater, root.autoUpdaterErr, autoUpdaterShortTimer,
                                    autoUpdaterLongTimer, root.autoUpdaterRestartTimer,
                                    webView.profile.httpUserAgent, root.updateTargets);
    }

    function onAppMessageReceived(instance, message) {
        var text = String(message);
        root.showWindow();
        if (text !== "SHOW")
            root.onAppOpenMedia(text);
    }

    function onAppOpenMedia(message) {
        transport.send("open-media", WebUi.mediaUrl(message));
    }

    // One failing step must not keep the shell from ending.
    function quitStep(what, step) {
        try {
            step();
        } catch (e) {
            console.warn("quit: " + what + " failed: " + e);
        }
    }

    function quitApp() {
        root.quitting = true;
        quitStep("web view", function() { if (webView) webView.destroy(); });
        quitStep("tray", function() { systemTray.hideIconTray(); });
        quitStep("streaming server", function() {
            streamingServer.kill();
            streamingServer.waitForFinished(1500);
        });
        Qt.quit();
    }

    function openExternal(url) {
        var target = WebUi.externalUrl(url);
        if (!target) {
            console.warn("open-external: refused URL " + WebUi.logText(url));
            return;
        }
        urlOpener.open(target);
    }

    // ---- forwarders to the pieces that do the work ----

    function launchServer() { serverSupervision.launchServer(); }
    function shouldDisableScreensaver(condition) { screenSaverPolicy.shouldDisableScreensaver(condition); }
    function isPlayerPlaying() { return screenSaverPolicy.isPlayerPlaying(); }
    function wakeupEvent() { screenSaverPolicy.wakeupEvent(); }
    function onWindowMode(mode) { screenSaverPolicy.onWindowMode(mode); }
    function injectJS() { webView.injectJS(); }

    function getWebUrl() {
        var debugOn = typeof debug !== "undefined" && !!debug;
        return WebUi.getWebUrl(root.appArguments, debugOn, Settings.webuiOrigin,
                               Settings.webuiStagingOrigin, Settings.appVersion);
    }

    // ---- the transport ----

    QtObject {
        id: transport
        readonly property string shellVersion: Settings.appVersion
        property string serverAddress: "http://127.0.0.1:11470"
        readonly property bool isFullscreen: root.visibility === Window.FullScreen
        property var queued: []

        signal event(var ev, var args)

        function onEvent(ev, args) { Transport.dispatch(ev, args, root.transportTargets); }
        function queueEvent(ev, args) { Transport.queueEvent(transport, ev, args); }
        function flushQueue() { Transport.flushQueue(transport); }
        // How the shell sends: on the path protocol.js gives the event.
        function send(ev, args) { Transport.send(transport, ev, args); }
    }

    // What the web channel publishes as "transport": the same properties, all
    // read-only (the document keeps its own state where no page can write it),
    // the same functions and the same events. A call that arrives while the
    // main frame is not on the web UI's origin is dropped, whatever let the
    // page get hold of the channel. The calls themselves are native: a
    // well-formed "mpv-command" from the web UI goes straight to the player,
    // everything else to pageCalls below.
    PageTransport {
        id: pageTransport
        objectName: "pageTransport"
        readonly property string shellVersion: transport.shellVersion
        readonly property string serverAddress: transport.serverAddress
        readonly property bool isFullscreen: transport.isFullscreen
        readonly property var queued: transport.queued

        PageTransport.calls: pageCalls
        PageTransport.player: mpv
        PageTransport.open: !!webView && webView.onWebUi
    }

    // The page's calls that the published transport does not send to the
    // player itself. Not published.
    QtObject {
        id: pageCalls
        // `call` and `ev` only name the call in the warning.
        function fromWebUi(call, ev) {
            if (webView && webView.onWebUi)
                return true;
            console.warn("transport: dropped " + call + (ev === undefined ? "" : " " + WebUi.logText(ev))
                         + " from a page outside the web UI: " + (webView ? WebUi.logText(webView.url) : ""));
            return false;
        }
        function onEvent(ev, args) { if (fromWebUi("onEvent", ev)) transport.onEvent(ev, args); }
        function queueEvent(ev, args) { if (fromWebUi("queueEvent", ev)) transport.queueEvent(ev, args); }
        function flushQueue() { if (fromWebUi("flushQueue")) transport.flushQueue(); }
    }

    Connections {
        target: transport
        function onEvent(ev, args) { pageTransport.event(ev, args); }
    }

    // ---- what the window shows: video, the web UI above it, the splash ----

    MpvObject {
        id: mpv
        objectName: "mpv"
        anchors.fill: parent
        onMpvEvent: transport.send(ev, value)
    }

    ShellWebView {
        id: webView
        anchors.fill: parent
        webUiUrl: root.getWebUrl()
        pageTransport: pageTransport
        transport: transport
        origins: webOrigin
        splash: splashScreen
        errorDialog: errorDialog
        window: root
    }

    // Above the view, so a drop becomes an event and never navigates the page.
    DropArea {
        id: dropArea
        anchors.fill: parent
        onDropped: {
            transport.send("dragdrop", WebUi.dropUrls(drop));
            drop.accept();
        }
    }

    Splash {
        id: splashScreen
        anchors.fill: parent
        window: root
    }

    ErrorDialog {
        id: errorDialog
        objectName: "errorDialog"
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        // Not used by the dialog: echoed back so the web UI can match answers.
        property var data
        title: "Please choose"
        folder: shortcuts.home
        onAccepted: transport.send("file-selected", FileDialogRules.selectedAnswer(fileDialog, root.platformName))
        onRejected: transport.send("file-rejected", FileDialogRules.rejectedAnswer(fileDialog))
    }

    // ---- native objects and the policies that drive them ----

    Process {
        id: streamingServer
        objectName: "streamingServer"
        property string errMessage: "Error while starting streaming server. Please try to restart velmora. If it happens again please contact the Velmora support team for assistance"
        property int errors: 0
        property bool fastReload: false
    }

    ScreenSaver {
        id: screenSaver
        objectName: "screenSaver"
        property bool disabled: false
    }

    Clipboard {
        id: clipboard
        objectName: "clipboard"
    }

    ServerSupervision {
        id: serverSupervision
        server: streamingServer
        transport: transport
        errorDialog: errorDialog
        window: root
        applicationDirPath: root.appDirPath
    }

    ScreenSaverPolicy {
        id: screenSaverPolicy
        screenSaver: screenSaver
        player: mpv
        window: root
    }

    AppStateReporter {
        clipboard: clipboard
        transport: transport
        window: root
    }

    TrayReactions {
        systemTray: root.tray
        window: root
    }

    // Watches the player for the native features (media controls, the
    // decoder log); the page sees none of it.
    PlayerObserver {
        id: playerObserver
        player: mpv
        Component.onCompleted: observe("hwdec-current")
    }

    // Which decoder plays each file, for the log a bug report quotes: the
    // web UI asks for hardware decoding with "mpv-set-prop" ["hwdec", ...],
    // and whether it took effect depends on the machine.
    Connections {
        target: playerObserver
        function onPropertyChanged(name, value) {
            if (name === "hwdec-current" && value !== undefined && value !== null)
                console.info("player: decoder in use: " + (String(value) === "no" ? "software" : String(value)));
        }
    }

    MediaControls {
        id: mediaControls
        service: mprisService
        observer: playerObserver
        transport: transport
        window: root
    }
}

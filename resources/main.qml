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
import "autoupdater.js" as Autoupdater
import "settings.js" as Settings
import "transport.js" as Transport
import "webui.js" as WebUi
import "filedialog.js" as FileDialogRules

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
        fileDialog: fileDialog,
        autoUpdater: autoUpdater,
        openExternal: root.openExternal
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
        var args = root.appArguments;
        if (args && args.length > 1 && !/^--/.test(String(args[1])))
            root.onAppOpenMedia(args[1]);
        console.info(" **** Completed. Loading Autoupdater ***");
        webView.applyProfileSettings();
        Autoupdater.initAutoUpdater(autoUpdater, root.autoUpdaterErr, autoUpdaterShortTimer,
                                    autoUpdaterLongTimer, root.autoUpdaterRestartTimer,
                                    webView.profile.httpUserAgent);
    }

    function onAppMessageReceived(instance, message) {
        var text = String(message);
        root.showWindow();
        if (text !== "SHOW")
            root.onAppOpenMedia(text);
    }

    function onAppOpenMedia(message) {
        transport.queueEvent("open-media", WebUi.mediaUrl(message));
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
            console.warn("open-external: refused URL " + url);
            return;
        }
        Qt.openUrlExternally(target);
    }

    // ---- screen saver and server forwarders ----

    function launchServer() { serverSupervision.launchServer(); }
    function shouldDisableScreensaver(condition) { screenSaverPolicy.shouldDisableScreensaver(condition); }
    function isPlayerPlaying() { return screenSaverPolicy.isPlayerPlaying(); }
    function wakeupEvent() { screenSaverPolicy.wakeupEvent(); }
    function onWindowMode(mode) { screenSaverPolicy.onWindowMode(mode); }

    // ---- web UI ----

    function getWebUrl() {
        var debugOn = typeof debug !== "undefined" && !!debug;
        return WebUi.getWebUrl(root.appArguments, debugOn, Settings.webuiOrigin,
                               Settings.webuiStagingOrigin, Settings.appVersion);
    }

    // Whether the view's main frame shows the web UI right now: only then may
    // the page reach the shell.
    function showsWebUi() {
        return !!webView && webOrigin.isWebUiAddress(webView.mainUrl, String(webView.url));
    }

    function injectJS() {
        splashScreen.visible = false;
        pulseOpacity.stop();
        removeSplashTimer.stop();
        if (!root.showsWebUi()) {
            console.warn("injectJS: not connecting a page outside the web UI: " + String(webView.url));
            return;
        }
        wChannel.registerObject("transport", pageTransport);
        webView.runJavaScript(WebUi.connectScript, function(result) {
            if (!result) {
                webView.tries = 0;
                return;
            }
            errorDialog.text = WebUi.connectFailedText;
            errorDialog.detailedText = String(result);
            errorDialog.visible = true;
            console.error(result);
        });
    }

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
    }

    // What the web channel publishes as "transport": the same properties, all
    // read-only (the document keeps its own state where no page can write it),
    // the same functions and the same events. A call that arrives while the
    // main frame is not on the web UI's origin is dropped, whatever let the
    // page get hold of the channel.
    QtObject {
        id: pageTransport
        objectName: "pageTransport"
        readonly property string shellVersion: transport.shellVersion
        readonly property string serverAddress: transport.serverAddress
        readonly property bool isFullscreen: transport.isFullscreen
        readonly property var queued: transport.queued

        signal event(var ev, var args)

        function fromWebUi(what) {
            if (root.showsWebUi())
                return true;
            console.warn("transport: dropped " + what + " from a page outside the web UI: "
                         + (webView ? String(webView.url) : ""));
            return false;
        }
        function onEvent(ev, args) { if (fromWebUi("onEvent " + ev)) transport.onEvent(ev, args); }
        function queueEvent(ev, args) { if (fromWebUi("queueEvent " + ev)) transport.queueEvent(ev, args); }
        function flushQueue() { if (fromWebUi("flushQueue")) transport.flushQueue(); }
    }

    Connections {
        target: transport
        function onEvent(ev, args) { pageTransport.event(ev, args); }
    }

    // objectNames let tests and diagnostics find the document's parts.
    WebChannel {
        id: wChannel
        objectName: "wChannel"
    }

    MpvObject {
        id: mpv
        objectName: "mpv"
        anchors.fill: parent
        onMpvEvent: transport.event(ev, value)
    }

    WebEngineView {
        id: webView
        objectName: "webView"
        anchors.fill: parent
        focus: true
        backgroundColor: "transparent"
        webChannel: wChannel

        readonly property string mainUrl: root.getWebUrl()
        property int tries: 0
        readonly property int maxTries: 20
        property string hoveredUrl: ""

        url: mainUrl

        function applyProfileSettings() {
            profile.httpUserAgent = WebUi.userAgentWithToken(profile.httpUserAgent, Settings.appVersion);
            profile.httpCacheMaximumSize = 209715200;
        }

        Component.onCompleted: {
            console.log("Loading web UI from URL: " + mainUrl);
            applyProfileSettings();
        }

        Timer {
            id: retryTimer
            objectName: "retryTimer"
            interval: 1000
            repeat: false
            running: false
            onTriggered: {
                webView.tries += 1;
                // The channel comes back on the fresh render process (see below).
                webView.webChannel = wChannel;
                webView.url = webView.mainUrl;
            }
        }

        Timer {
            id: removeSplashTimer
            objectName: "removeSplashTimer"
            interval: 90000
            repeat: false
            running: true
            onTriggered: {
                webView.backgroundColor = "transparent";
                root.injectJS();
            }
        }

        onLoadingChanged: {
            var status = "started";
            if (loadRequest.status === WebEngineView.LoadSucceededStatus)
                status = "succeeded";
            else if (loadRequest.status === WebEngineView.LoadFailedStatus)
                status = "failed";
            else if (loadRequest.status === WebEngineView.LoadStoppedStatus)
                status = "stopped";
            var own = webOrigin.isWebUiAddress(webView.mainUrl, String(loadRequest.url));
            var steps = WebUi.loadingSteps(status, webView.tries, webView.maxTries, own);
            if (steps.ignore)
                return;
            webView.backgroundColor = "transparent";
            if (steps.hideSplash) {
                splashScreen.visible = false;
                pulseOpacity.stop();
            }
            if (steps.inject)
                root.injectJS();
            if (steps.retry)
                retryTimer.restart();
        }

        onRenderProcessTerminated: {
            console.log("render process terminated with code " + exitCode + " and status: " + terminationStatus);
            webView.backgroundColor = "black";
            // A new render process does not get the channel's transport back
            // by itself: hand the channel over again with the reload.
            webView.webChannel = null;
            retryTimer.restart();
            transport.queued = [];
            transport.queueEvent("render-process-terminated", {
                exitCode: exitCode,
                terminationStatus: terminationStatus,
                url: String(webView.url)
            });
        }

        onLinkHovered: webView.hoveredUrl = hoveredUrl ? String(hoveredUrl) : ""

        onNewViewRequested: {
            // Never a second view: a user-started one goes to the system browser.
            if (request.userInitiated)
                root.openExternal(webView.hoveredUrl);
        }

        onFullScreenRequested: {
            root.setFullScreen(request.toggleOn);
            request.accept();
        }

        onNavigationRequested: {
            var url = String(request.url);
            if (!webOrigin.isNavigationAllowed(webView.mainUrl, url, request.isMainFrame, Settings.videoSiteHost)) {
                console.log("onNavigationRequested: disallowed URL " + url);
                request.action = WebEngineNavigationRequest.IgnoreRequest;
            }
        }

        onContextMenuRequested: {
            request.accepted = true;
            if (request.isContentEditable)
                editMenu.popup();
        }

        Action {
            shortcut: StandardKey.Paste
            onTriggered: webView.triggerWebAction(WebEngineView.Paste)
        }

        Menu {
            id: editMenu
            MenuItem {
                text: "Undo"
                shortcut: StandardKey.Undo
                onTriggered: webView.triggerWebAction(WebEngineView.Undo)
            }
            MenuItem {
                text: "Redo"
                shortcut: StandardKey.Redo
                onTriggered: webView.triggerWebAction(WebEngineView.Redo)
            }
            MenuSeparator { }
            MenuItem {
                text: "Cut"
                shortcut: StandardKey.Cut
                onTriggered: webView.triggerWebAction(WebEngineView.Cut)
            }
            MenuItem {
                text: "Copy"
                shortcut: StandardKey.Copy
                onTriggered: webView.triggerWebAction(WebEngineView.Copy)
            }
            MenuItem {
                text: "Paste"
                shortcut: StandardKey.Paste
                onTriggered: webView.triggerWebAction(WebEngineView.Paste)
            }
            MenuSeparator { }
            MenuItem {
                text: "Select All"
                shortcut: StandardKey.SelectAll
                onTriggered: webView.triggerWebAction(WebEngineView.SelectAll)
            }
        }
    }

    // Above the view, so a drop becomes an event and never navigates the page.
    DropArea {
        id: dropArea
        anchors.fill: parent
        onDropped: {
            transport.event("dragdrop", WebUi.dropUrls(drop));
            drop.accept();
        }
    }

    // The window's first frame holds the GUI thread, which is also the web
    // engine's, until it is drawn, and the page's load cannot start before.
    // Drawing the splash there costs over 100 ms under software GL (shader
    // compiling), so it joins at the next frame: the window has the splash's
    // colour, only the logo comes a frame later.
    property bool firstFrameDrawn: false
    Connections {
        // Let go after the first, so frames during playback run no script.
        target: root.firstFrameDrawn ? null : root
        function onFrameSwapped() { root.firstFrameDrawn = true; }
    }

    // A running animation makes the window redraw every frame, and the GUI
    // thread waits on each of them, even while the logo holds still. So the
    // pulse starts once its first 600 ms of holding are over; until then the
    // logo simply stays fully opaque.
    Timer {
        id: pulseHoldTimer
        objectName: "pulseHoldTimer"
        interval: 600
        running: true
        onTriggered: if (splashScreen.visible) pulseOpacity.start()
    }

    Rectangle {
        id: splashScreen
        objectName: "splashScreen"
        anchors.fill: parent
        color: "#0c0b11"
        opacity: root.firstFrameDrawn ? 1 : 0

        Image {
            id: splashLogo
            anchors.centerIn: parent
            source: "qrc:///images/velmora.png"
            opacity: 1.0

            SequentialAnimation on opacity {
                id: pulseOpacity
                objectName: "pulseOpacity"
                running: false
                loops: Animation.Infinite
                NumberAnimation { to: 1.0; duration: 600; easing.type: Easing.Linear }
                NumberAnimation { to: 0.3; duration: 600; easing.type: Easing.Linear }
            }
        }
    }

    MessageDialog {
        id: errorDialog
        objectName: "errorDialog"
        title: "Velmora - Application Error"
        // What the user is shown also goes to the log, where a report can quote it.
        onVisibleChanged: if (visible) console.warn(title + ": " + text + "\n" + detailedText)
    }

    FileDialog {
        id: fileDialog
        objectName: "fileDialog"
        // Not used by the dialog: echoed back so the web UI can match answers.
        property var data
        title: "Please choose"
        folder: shortcuts.home
        onAccepted: transport.event("file-selected", FileDialogRules.selectedAnswer(fileDialog, root.platformName))
        onRejected: transport.event("file-rejected", FileDialogRules.rejectedAnswer(fileDialog))
    }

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
}

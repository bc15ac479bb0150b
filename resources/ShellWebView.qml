import QtQuick 2.7
import QtWebEngine 1.4
import QtWebChannel 1.0
import QtQuick.Controls 1.4
import "settings.js" as Settings
import "webui.js" as WebUi

// The web view that shows the web UI above the video: where it loads from,
// its retries, connecting the page (publishing the transport and calling the
// page's initShellComm()), the navigation policy, new windows, full screen,
// the edit menu and recovery when the render process ends. Reaches everything
// else through its properties.
WebEngineView {
    id: webView
    objectName: "webView"
    focus: true
    backgroundColor: "transparent"
    webChannel: wChannel

    // Inputs.
    property string webUiUrl: ""        // the address chosen by getWebUrl(), once
    property var pageTransport: null     // published on the channel as "transport"
    property var transport: null         // queue reset and send(name, value)
    property var origins: null           // isWebUiAddress(), isNavigationAllowed()
    property var splash: null            // hide()
    property var errorDialog: null
    property var window: null            // setFullScreen(), openExternal()

    readonly property string mainUrl: webUiUrl
    property int tries: 0
    readonly property int maxTries: 20
    property string hoveredUrl: ""
    // What went wrong with the last load of the web UI; "" once one succeeds.
    property string loadFailure: ""

    url: mainUrl

    // objectNames let tests and diagnostics find the parts.
    WebChannel {
        id: wChannel
        objectName: "wChannel"
        blockUpdates: true
    }

    // Qt's web channel looks for property changes to send every 50 ms for as
    // long as the page's client is idle, and the client says it is idle after
    // every batch it receives: a quiet page woke the GUI thread 20 times a
    // second. So the channel holds property updates and the view lets them
    // through itself: as soon as a published property has changed, before
    // every event (so that a handler of "server-address" already reads the
    // new serverAddress), and at a few settles after a change, for an update
    // the client could not take yet (it takes none until it has answered the
    // previous batch). Letting through and holding again also stops that
    // timer. Events are signals: never held.
    function flushUpdates() {
        wChannel.blockUpdates = false;
        wChannel.blockUpdates = true;
    }

    function propertiesChanged() {
        // Later: the channel notes the change in its own handler, after this one.
        Qt.callLater(webView.flushUpdates);
        channelSettle.step = 0;
        channelSettle.interval = channelSettle.delays[0];
        channelSettle.restart();
    }

    Timer {
        id: channelSettle
        objectName: "channelSettle"
        readonly property var delays: [50, 250, 1000, 4000, 15000]
        property int step: 0
        repeat: false
        onTriggered: {
            webView.flushUpdates();
            if (++step < delays.length) {
                interval = delays[step];
                start();
            }
        }
    }

    Connections {
        target: webView.pageTransport
        ignoreUnknownSignals: true
        function onServerAddressChanged() { webView.propertiesChanged(); }
        function onIsFullscreenChanged() { webView.propertiesChanged(); }
        function onQueuedChanged() { webView.propertiesChanged(); }
        // Only while a change may still be on its way: events stream during
        // playback, property changes are rare.
        function onEvent(ev, args) { if (channelSettle.running) webView.flushUpdates(); }
    }

    function applyProfileSettings() {
        profile.httpUserAgent = WebUi.userAgentWithToken(profile.httpUserAgent, Settings.appVersion);
        profile.httpCacheMaximumSize = 209715200;
    }

    // Whether the main frame shows the web UI right now: only then may the
    // page reach the shell. Kept as a binding, so that it is worked out when
    // the address changes, not for each of the thousands of calls a second a
    // page may make.
    readonly property bool onWebUi: !!origins && origins.isWebUiAddress(mainUrl, String(webView.url))

    function injectJS() {
        splash.hide();
        removeSplashTimer.stop();
        if (!onWebUi) {
            console.warn("injectJS: not connecting a page outside the web UI: " + WebUi.logText(webView.url));
            return;
        }
        wChannel.registerObject("transport", pageTransport);
        webView.runJavaScript(WebUi.connectScript, function(result) {
            if (!result) {
                webView.tries = 0;
                // The client's first idle report after connecting starts the
                // channel's timer; the settles stop it.
                webView.propertiesChanged();
                return;
            }
            errorDialog.text = WebUi.connectFailedText;
            errorDialog.detailedText = WebUi.connectFailedDetails(webView.loadFailure, result);
            errorDialog.visible = true;
            console.error(WebUi.logText(result));
        });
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
            webView.injectJS();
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
        var own = origins.isWebUiAddress(webView.mainUrl, String(loadRequest.url));
        var steps = WebUi.loadingSteps(status, webView.tries, webView.maxTries, own);
        if (steps.ignore)
            return;
        if (status === "succeeded")
            webView.loadFailure = "";
        else if (status !== "started")
            webView.loadFailure = WebUi.loadFailureText(String(loadRequest.url), loadRequest.errorDomain,
                                                        loadRequest.errorCode, loadRequest.errorString);
        webView.backgroundColor = "transparent";
        if (steps.hideSplash)
            splash.hide();
        if (steps.inject)
            webView.injectJS();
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
        transport.send("render-process-terminated", {
            exitCode: exitCode,
            terminationStatus: terminationStatus,
            url: String(webView.url)
        });
    }

    // Some main-frame navigations never reach the navigation policy
    // (about:blank, for one). A page that leaves the web UI that way has lost
    // its transport, so the web UI is loaded again, as after a failed load.
    // (Not for an address that is no web UI address itself: that would loop.)
    onUrlChanged: {
        if (!origins || origins.isWebUiAddress(mainUrl, String(webView.url)) || !origins.isWebUiAddress(mainUrl, mainUrl))
            return;
        console.warn("web UI: the main frame left the web UI for " + String(webView.url) + ", loading the web UI again");
        retryTimer.restart();
    }

    onLinkHovered: webView.hoveredUrl = hoveredUrl ? String(hoveredUrl) : ""

    onNewViewRequested: {
        // Never a second view: a user-started one goes to the system browser.
        if (request.userInitiated)
            window.openExternal(webView.hoveredUrl);
    }

    onFullScreenRequested: {
        window.setFullScreen(request.toggleOn);
        request.accept();
    }

    onNavigationRequested: {
        var url = String(request.url);
        if (!origins.isNavigationAllowed(webView.mainUrl, url, request.isMainFrame, Settings.videoSiteHost)) {
            console.log("onNavigationRequested: disallowed URL " + WebUi.logText(url));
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

import QtQuick 2.7
import "qrc:/autoupdater.js" as Autoupdater
import "qrc:/transport.js" as Transport

// Stand-ins for what the update schedule is handed: the two timers and two
// signals of the root, and recorders for everything it touches. One instance
// per test, so each gets a fresh schedule state.
Item {
    id: root

    property var appArguments: ["/opt/velmora app/velmora"]
    property string platformName: "linux"
    property bool quitting: false
    property int quitCalls: 0
    // Called at each quit, its result kept: lets a test see what had happened by then.
    property var quitProbe: null
    property var quitNotes: []
    property var openedUrls: []

    property alias transport: standInTransport
    property alias errorDialog: standInErrorDialog
    property alias splash: standInSplashScreen
    property alias pulse: standInPulseOpacity
    property alias web: standInWebView
    property alias server: standInStreamingServer
    property alias longTimer: autoUpdaterLongTimer
    property alias shortTimer: autoUpdaterShortTimer
    property var schedule: Autoupdater

    signal autoUpdaterErr(var msg, var err)
    signal autoUpdaterRestartTimer()

    function quitApp() {
        quitting = true;
        quitCalls++;
        quitNotes.push(quitProbe ? quitProbe() : null);
    }

    function start(updater, userAgent) {
        Autoupdater.initAutoUpdater(updater, root.autoUpdaterErr, autoUpdaterShortTimer,
                                    autoUpdaterLongTimer, root.autoUpdaterRestartTimer, userAgent, {
            transport: standInTransport,
            errorDialog: standInErrorDialog,
            splash: standInSplashScreen,
            pulse: standInPulseOpacity,
            webView: standInWebView,
            server: standInStreamingServer,
            quitApp: root.quitApp,
            platformName: root.platformName,
            arguments: root.appArguments
        });
    }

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

    QtObject {
        id: standInTransport
        property var queuedEvents: []
        signal event(var ev, var args)
        function queueEvent(ev, args) { queuedEvents.push({ ev: ev, args: args }) }
        function send(ev, args) { Transport.send(standInTransport, ev, args) }
        function named(ev) { return queuedEvents.filter(function (e) { return e.ev === ev; }) }
    }
    QtObject {
        id: standInErrorDialog
        property string text: ""
        property string detailedText: ""
        property bool visible: false
        property int shows: 0
        onVisibleChanged: if (visible) shows++
    }
    QtObject {
        id: standInSplashScreen
        property bool visible: false
    }
    QtObject {
        id: standInPulseOpacity
        property int starts: 0
        function start() { starts++ }
    }
    QtObject {
        id: standInWebView
        property int reloads: 0
        function reloadAndBypassCache() { reloads++ }
    }
    QtObject {
        id: standInStreamingServer
        property bool fastReload: false
        property var calls: []
        // Records the flag as it was at the terminate: the supervision relies on it.
        function terminate() { calls.push("terminate:" + fastReload) }
    }
}

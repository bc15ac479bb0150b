import QtQuick 2.7
import "qrc:/autoupdater.js" as Autoupdater

// The part of the main document that the update schedule works on: the ids it
// uses, the two timers and two signals of the root, recorders for everything
// it touches. One instance per test, so each gets a fresh schedule state.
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

    property alias transport: transport
    property alias errorDialog: errorDialog
    property alias splash: splashScreen
    property alias pulse: pulseOpacity
    property alias web: webView
    property alias server: streamingServer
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
                                    autoUpdaterLongTimer, root.autoUpdaterRestartTimer, userAgent);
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
        id: transport
        property var queuedEvents: []
        signal event(var ev, var args)
        function queueEvent(ev, args) { queuedEvents.push({ ev: ev, args: args }) }
        function named(ev) { return queuedEvents.filter(function (e) { return e.ev === ev; }) }
    }
    QtObject {
        id: errorDialog
        property string text: ""
        property string detailedText: ""
        property bool visible: false
        property int shows: 0
        onVisibleChanged: if (visible) shows++
    }
    QtObject {
        id: splashScreen
        property bool visible: false
    }
    QtObject {
        id: pulseOpacity
        property int starts: 0
        function start() { starts++ }
    }
    QtObject {
        id: webView
        property int reloads: 0
        function reloadAndBypassCache() { reloads++ }
    }
    QtObject {
        id: streamingServer
        property bool fastReload: false
        property var calls: []
        // Records the flag as it was at the terminate: the supervision relies on it.
        function terminate() { calls.push("terminate:" + fastReload) }
    }
}

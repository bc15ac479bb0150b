import QtQuick 2.7

// The splash over the window while the web UI loads: the logo on the
// window's colour, pulsing after a first hold.
Rectangle {
    id: splashScreen
    objectName: "splashScreen"
    color: "#0c0b11"

    property var window: null           // its frameSwapped() signal
    property alias pulse: pulseOpacity

    function hide() {
        splashScreen.visible = false;
        pulseOpacity.stop();
    }

    // The window's first frame holds the GUI thread, which is also the web
    // engine's, until it is drawn, and the page's load cannot start before.
    // Drawing the splash there costs over 100 ms under software GL (shader
    // compiling), so it joins at the next frame: the window has the splash's
    // colour, only the logo comes a frame later.
    property bool firstFrameDrawn: false
    opacity: firstFrameDrawn ? 1 : 0
    Connections {
        // Let go after the first, so frames during playback run no script.
        target: splashScreen.firstFrameDrawn ? null : splashScreen.window
        function onFrameSwapped() { splashScreen.firstFrameDrawn = true; }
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

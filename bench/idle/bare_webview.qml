import QtQuick 2.7
import QtQuick.Window 2.2
import QtWebEngine 1.4
import QtWebChannel 1.0

// Same window size rule and colours as the shell's window (four fifths of
// the screen within 1000x650 to 1600x1000), a transparent web view over it,
// and nothing else; with withChannel, a web channel publishing a stand-in
// "transport" that the page is asked to connect to once loaded.
Window {
    visible: true
    width: Math.max(1000, Math.min(1600, Math.floor(Screen.desktopAvailableWidth * 4 / 5)))
    height: Math.max(650, Math.min(1000, Math.floor(Screen.desktopAvailableHeight * 4 / 5)))
    color: "#0c0b11"

    QtObject {
        id: standIn
        WebChannel.id: "transport"
        readonly property string shellVersion: "0"
        readonly property string serverAddress: ""
        readonly property bool isFullscreen: false
        readonly property var queued: null
        signal event(var ev, var args)
        function onEvent(ev, args) { }
    }

    WebChannel {
        id: channel
        registeredObjects: withChannel ? [standIn] : []
    }

    WebEngineView {
        anchors.fill: parent
        backgroundColor: "transparent"
        url: pageUrl
        webChannel: withChannel ? channel : null
        onLoadingChanged: {
            if (loadRequest.status !== WebEngineView.LoadSucceededStatus)
                return;
            console.log("bare web view: page loaded " + loadRequest.url);
            if (withChannel)
                runJavaScript("initShellComm()");
        }
    }
}

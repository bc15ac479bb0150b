import QtQuick 2.7
import QtQuick.Window 2.2
import QtWebEngine 1.4

// Same window size rule and colours as the shell's window (four fifths of
// the screen within 1000x650 to 1600x1000), a transparent web view over it,
// and nothing else.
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
                console.log("bare web view: page loaded " + loadRequest.url);
        }
    }
}

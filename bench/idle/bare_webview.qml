import QtQuick 2.7
import QtQuick.Window 2.2
import QtWebEngine 1.4

// Same window size and colours as the shell's window, a transparent web view
// over it, and nothing else.
Window {
    visible: true
    width: 1600
    height: 1000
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

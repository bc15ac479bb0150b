import QtQuick 2.7

// Tells the web UI about every change of the application state, together with
// a link the clipboard holds (so the web UI can offer to open it). On macOS the
// dock icon re-activates a hidden app; the window then comes back.
Item {
    id: reporter
    visible: false

    property var clipboard: null       // text
    property var transport: null
    property var window: null          // visible, show(), platformName

    property int appState: Qt.application.state

    // The binding's first evaluation during creation also notifies; only real
    // changes after start-up are reported.
    property bool started: false
    Component.onCompleted: started = true

    readonly property var linkPattern: /^(magnet|http|https|file|velmora|ipfs):/

    // The whole clipboard text when it starts with a scheme the web UI opens,
    // otherwise undefined.
    function clipboardValue(text) {
        if (typeof text !== "string" || !linkPattern.test(text))
            return undefined;
        return text;
    }

    onAppStateChanged: {
        if (!started)
            return;
        var text = clipboard ? clipboard.text : undefined;
        transport.send("app-state-changed", { state: appState, clipboard: clipboardValue(text) });
        if (window && window.platformName === "osx" && appState === Qt.ApplicationActive && !window.visible)
            window.show();
    }
}

import QtQuick 2.7

// The parts of the web view the document uses. Tests emit its signals with
// plain request objects and read back what the document did.
Item {
    enum LoadStatus { LoadStartedStatus = 0, LoadStoppedStatus = 1, LoadSucceededStatus = 2, LoadFailedStatus = 3 }
    enum WebAction { Undo = 21, Redo = 22, Cut = 23, Copy = 24, Paste = 25, SelectAll = 27 }

    property url url
    property color backgroundColor: "white"
    property var webChannel: null
    property QtObject profile: QtObject {
        property string httpUserAgent: "Mozilla/5.0 FakeEngine"
        property int httpCacheMaximumSize: 0
    }

    // What the page's connect script evaluates to.
    property var scriptResult: undefined
    property var scripts: []

    signal loadingChanged(var loadRequest)
    signal renderProcessTerminated(int terminationStatus, int exitCode)
    signal linkHovered(url hoveredUrl)
    signal newViewRequested(var request)
    signal fullScreenRequested(var request)
    signal navigationRequested(var request)
    signal contextMenuRequested(var request)

    function runJavaScript(script, callback) {
        scripts.push(script);
        if (callback)
            callback(scriptResult);
    }

    function triggerWebAction(action) {
        callLog.add("web.action " + action);
    }
}

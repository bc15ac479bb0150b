import QtQml 2.2

QtObject {
    function enable() { callLog.add("screensaver.enable"); }
    function disable() { callLog.add("screensaver.disable"); }
}

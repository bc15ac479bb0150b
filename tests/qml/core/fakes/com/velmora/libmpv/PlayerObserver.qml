import QtQml 2.2

QtObject {
    property var player: null
    signal propertyChanged(string name, var value)
    signal fileStarted(var entryId)
    signal seeked()
    signal reset()

    function observe(name) { callLog.add("observer.observe " + name); }
    function read(name) { return undefined; }
    function currentEntryId() { return -1; }
}

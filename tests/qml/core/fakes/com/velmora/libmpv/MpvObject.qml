import QtQuick 2.7

Item {
    signal mpvEvent(string ev, var value)

    function command(params) { callLog.add("mpv.command " + JSON.stringify(params)); }
    function setProperty(name, value) { callLog.add("mpv.setProperty " + name + " " + JSON.stringify(value)); }
    function getProperty(name) { return undefined; }
    function observeProperty(name) { callLog.add("mpv.observeProperty " + name); }
}

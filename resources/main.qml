import QtQuick 2.7
import QtQuick.Window 2.2

Window {
    id: root
    visible: true
    width: 1000; height: 650
    color: "#0c0b11"
    title: appTitle
    function onAppMessageReceived(instance, message) { console.log("message", message) }
}

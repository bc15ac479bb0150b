import QtQuick 2.7
import QtTest 1.1

// quitApp() on the real document. Its last step, Qt.quit(), ends this test
// file, so it is the only test here and checks everything before returning.
TestCase {
    name: "Quit"

    function test_quitSequence() {
        callLog.clear();
        var component = Qt.createComponent("qrc:/main.qml");
        compare(component.status, Component.Ready, component.errorString());
        var doc = component.createObject(null, { appArguments: ["velmora", "--development"] });
        verify(doc);
        verify(findChild(doc, "webView"));
        callLog.clear();
        doc.quitApp();
        compare(doc.quitting, true);
        compare(callLog.entries, ["tray.hideIconTray", "process.kill", "process.waitForFinished 1500"]);
    }
}

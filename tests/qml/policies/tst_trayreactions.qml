import QtQuick 2.7
import QtTest 1.2
import "qrc:/"

TestCase {
    id: testCase
    name: "TrayReactions"

    Component {
        id: fixtureComponent
        Item {
            property alias tray: systemTray
            property alias window: win

            QtObject {
                id: systemTray
                signal signalIconMenuAboutToShow()
                signal signalIconActivated()
                signal signalShow()
                signal signalAlwaysOnTop()
                signal signalQuit()
                property var calls: []
                function updateIsOnTop(v) { calls.push(["updateIsOnTop", v]) }
                function updateVisibleAction(v) { calls.push(["updateVisibleAction", v]) }
            }
            QtObject {
                id: win
                property int flags: Qt.Window | Qt.FramelessWindowHint
                property bool visible: true
                property var calls: []
                signal closedWithoutTray()
                function hide() { calls.push("hide"); visible = false }
                function raise() { calls.push("raise:" + ((flags & Qt.WindowStaysOnTopHint) ? "top" : "normal")) }
                function requestActivate() { calls.push("requestActivate:" + ((flags & Qt.WindowStaysOnTopHint) ? "top" : "normal")) }
                function showWindow() { calls.push("showWindow"); visible = true }
                function quitApp() { calls.push("quitApp") }
            }
            property alias reactions: reactions
            TrayReactions {
                id: reactions
                systemTray: systemTray
                window: win
            }
        }
    }

    function makeFixture() {
        var f = createTemporaryObject(fixtureComponent, testCase);
        verify(f !== null);
        return f;
    }

    function test_menu_refresh_data() {
        return [
            { tag: "visible, on top", visible: true, onTop: true },
            { tag: "hidden, normal", visible: false, onTop: false },
        ];
    }

    function test_menu_refresh(data) {
        var f = makeFixture();
        f.window.visible = data.visible;
        if (data.onTop)
            f.window.flags |= Qt.WindowStaysOnTopHint;
        f.tray.signalIconMenuAboutToShow();
        compare(f.tray.calls, [["updateIsOnTop", data.onTop], ["updateVisibleAction", data.visible]]);
        compare(f.window.calls, []);
    }

    function test_show_entry_data() {
        return [
            { tag: "visible: hidden", visible: true, calls: ["hide"], after: false },
            { tag: "hidden: shown", visible: false, calls: ["showWindow"], after: true },
        ];
    }

    function test_show_entry(data) {
        var f = makeFixture();
        f.window.visible = data.visible;
        f.tray.signalShow();
        compare(f.window.calls, data.calls);
        compare(f.window.visible, data.after);
    }

    function test_always_on_top_toggles() {
        var f = makeFixture();
        var before = f.window.flags;
        f.tray.signalAlwaysOnTop();
        compare(f.window.flags, before | Qt.WindowStaysOnTopHint);
        f.tray.signalAlwaysOnTop();
        compare(f.window.flags, before, "twice returns the flags to what they were");
        compare(f.window.calls, ["raise:normal", "raise:top"], "raised before each toggle");
    }

    // Where the compositor decides what stays above, the pin is kept as
    // elsewhere (check mark, rules), the window asks to be activated instead,
    // and the log says so once per run, however often the pin is set.
    function test_always_on_top_per_platform_data() {
        return [
            { tag: "xcb", windowSystem: "xcb", log: [],
              calls: ["raise:normal", "raise:top", "raise:normal"] },
            { tag: "wayland", windowSystem: "wayland",
              log: ["window: staying above other windows is not available on this platform (wayland)"],
              calls: ["raise:normal", "requestActivate:top", "raise:top", "raise:normal", "requestActivate:top"] },
            { tag: "wayland-egl", windowSystem: "wayland-egl",
              log: ["window: staying above other windows is not available on this platform (wayland-egl)"],
              calls: ["raise:normal", "requestActivate:top", "raise:top", "raise:normal", "requestActivate:top"] },
        ];
    }

    function test_always_on_top_per_platform(data) {
        var f = makeFixture();
        f.reactions.windowSystem = data.windowSystem;
        var before = f.window.flags;
        fixtures.recordLog();
        f.tray.signalAlwaysOnTop();
        compare(f.window.flags, before | Qt.WindowStaysOnTopHint, "pinned");
        f.tray.signalAlwaysOnTop();
        compare(f.window.flags, before, "unpinned");
        f.tray.signalAlwaysOnTop();
        var log = fixtures.takeLog();
        compare(f.window.calls, data.calls);
        compare(log, data.log);
        f.tray.signalIconMenuAboutToShow();
        compare(f.tray.calls, [["updateIsOnTop", true], ["updateVisibleAction", true]], "the check mark follows the pin");
    }

    function test_click_and_quit() {
        var f = makeFixture();
        f.tray.signalIconActivated();
        f.tray.signalQuit();
        compare(f.window.calls, ["showWindow", "quitApp"]);
    }

    function test_close_without_tray_quits() {
        var f = makeFixture();
        f.window.closedWithoutTray();
        compare(f.window.calls, ["quitApp"]);
    }
}

import QtQuick 2.7
import QtQuick.Window 2.2
import QtTest 1.1

// The shell window's visibility bookkeeping, pinning and window events, on a
// real window.
TestCase {
    id: testCase
    name: "ShellWindow"

    property var win: null
    property var sink: null
    property var tray: null

    function init() {
        sink = { events: [], send: function(name, value) { this.events.push([name, value]); } };
        tray = { calls: [], available: true, alwaysOnTopEnabled: function(enabled) { this.calls.push(enabled); },
                 isSystemTrayAvailable: function() { return this.available; } };
        var component = Qt.createComponent("qrc:/ShellWindow.qml");
        compare(component.status, Component.Ready, component.errorString());
        // A top-level window of its own (an item parent would keep it from showing).
        win = component.createObject(null, { eventSink: sink, tray: tray, visible: true });
        verify(win);
        tryCompare(win, "visibility", Window.Windowed);
    }

    function cleanup() {
        win.destroy();
        win = null;
    }

    function apply(step) {
        switch (step) {
        case "max": win.visibility = Window.Maximized; break;
        case "min": win.visibility = Window.Minimized; break;
        case "windowed": win.visibility = Window.Windowed; break;
        // What a window manager does by itself, not through setFullScreen().
        case "wm-full": win.visibility = Window.FullScreen; break;
        case "full": win.setFullScreen(true); break;
        case "unfull": win.setFullScreen(false); break;
        case "show": win.showWindow(); break;
        case "close": win.close(); break;
        default: fail("unknown step " + step);
        }
    }

    function test_visibility_data() {
        return [
            { tag: "maximized, full screen, back", steps: ["max", "full", "unfull"],
              visibility: Window.Maximized, wasFullScreen: false },
            { tag: "windowed, full screen, back", steps: ["full", "unfull"],
              visibility: Window.Windowed, wasFullScreen: false },
            { tag: "minimized then shown", steps: ["min", "show"], visibility: Window.Windowed, wasFullScreen: false },
            { tag: "maximized, minimized, shown", steps: ["max", "min", "show"],
              visibility: Window.Maximized, wasFullScreen: false },
            { tag: "hidden while full screen, shown", steps: ["full", "close", "show"],
              visibility: Window.FullScreen, wasFullScreen: true },
            { tag: "hidden while maximized, shown", steps: ["max", "close", "show"],
              visibility: Window.Maximized, wasFullScreen: false },
            { tag: "left full screen by other means", steps: ["full", "windowed", "min", "show"],
              visibility: Window.FullScreen, wasFullScreen: true },
            { tag: "full screen from maximized, minimized, shown", steps: ["max", "full", "min", "show"],
              visibility: Window.FullScreen, wasFullScreen: true },
            // openbox on the way into full screen: FullScreen, Windowed, FullScreen.
            { tag: "maximized, full screen through a passing windowed state, back",
              steps: ["max", "full", "windowed", "wm-full", "unfull"], visibility: Window.Maximized, wasFullScreen: false },
        ];
    }

    function test_visibility(row) {
        for (var i = 0; i < row.steps.length; ++i)
            apply(row.steps[i]);
        tryCompare(win, "visibility", row.visibility);
        compare(win.wasFullScreen, row.wasFullScreen);
        verify(win.previousVisibility !== Window.FullScreen && win.previousVisibility !== Window.Minimized,
               "previousVisibility is a windowed state");
    }

    function lastEvent(name) {
        for (var i = sink.events.length - 1; i >= 0; --i)
            if (sink.events[i][0] === name)
                return sink.events[i][1];
        return undefined;
    }

    function test_closeHides() {
        win.close();
        tryCompare(win, "visible", false);
        compare(lastEvent("win-visibility-changed"), { visible: false, visibility: Window.Hidden, isFullscreen: false });
        compare(tray.calls[tray.calls.length - 1], false, "pinning unavailable while hidden");
        // The window still exists and comes back.
        win.showWindow();
        tryCompare(win, "visible", true);
        compare(lastEvent("win-visibility-changed"), { visible: true, visibility: Window.Windowed, isFullscreen: false });
    }

    SignalSpy {
        id: closedWithoutTraySpy
        signalName: "closedWithoutTray"
    }

    // Whether a tray is there is asked at the moment of closing: with one the
    // window only hides; without one it stays and asks for the program to end.
    function test_closeWithAndWithoutTray_data() {
        return [
            { tag: "tray", steps: [true], visible: false, quits: 0 },
            { tag: "no tray", steps: [false], visible: true, quits: 1 },
            { tag: "tray gone since the last close", steps: [true, "show", false], visible: true, quits: 1 },
            { tag: "tray back since the last close", steps: [false, true], visible: false, quits: 1 },
        ];
    }

    function test_closeWithAndWithoutTray(row) {
        closedWithoutTraySpy.target = win;
        closedWithoutTraySpy.clear();
        for (var i = 0; i < row.steps.length; ++i) {
            if (row.steps[i] === "show") {
                win.showWindow();
                tryCompare(win, "visible", true);
                continue;
            }
            tray.available = row.steps[i];
            win.close();
        }
        tryCompare(win, "visible", row.visible);
        compare(closedWithoutTraySpy.count, row.quits);
        var last = lastEvent("win-visibility-changed");
        compare(last === undefined || last.visible, row.visible, "what the web UI was last told");
    }

    function test_windowEvents() {
        win.visibility = Window.Maximized;
        tryCompare(win, "visibility", Window.Maximized);
        compare(lastEvent("win-visibility-changed"), { visible: true, visibility: Window.Maximized, isFullscreen: false });
        compare(lastEvent("win-state-changed"), { state: Qt.WindowMaximized });
        win.setFullScreen(true);
        tryCompare(win, "visibility", Window.FullScreen);
        compare(lastEvent("win-visibility-changed"), { visible: true, visibility: Window.FullScreen, isFullscreen: true });
        compare(lastEvent("win-state-changed"), { state: Qt.WindowFullScreen });
    }

    function visibilitiesSince(mark) {
        var out = [];
        for (var i = mark; i < sink.events.length; ++i)
            if (sink.events[i][0] === "win-visibility-changed")
                out.push(sink.events[i][1].visibility);
        return out;
    }

    // On Wayland a maximized window comes back from full screen through
    // windowed, once the compositor has resized it; the page sees each step.
    // (The offscreen platform reports its own applied states a little later,
    // so only the first and last steps are compared.)
    function test_leaveFullScreen_data() {
        return [
            { tag: "xcb, maximized", windowSystem: "xcb", from: "max", first: Window.Maximized, end: Window.Maximized },
            { tag: "wayland, maximized", windowSystem: "wayland", from: "max", first: Window.Windowed, end: Window.Maximized },
            { tag: "wayland-egl, maximized", windowSystem: "wayland-egl", from: "max", first: Window.Windowed,
              end: Window.Maximized },
            { tag: "wayland, windowed", windowSystem: "wayland", from: "windowed", first: Window.Windowed, end: Window.Windowed },
        ];
    }

    function test_leaveFullScreen(row) {
        win.windowSystem = row.windowSystem;
        apply(row.from);
        tryCompare(win, "visibility", row.from === "max" ? Window.Maximized : Window.Windowed);
        win.setFullScreen(true);
        tryCompare(win, "visibility", Window.FullScreen);
        tryCompare(win, "width", win.screen.width);
        wait(50);
        var mark = sink.events.length;
        win.setFullScreen(false);
        tryCompare(win, "visibility", row.end);
        // Let late reports come in: a windowed window must stay windowed.
        wait(50);
        compare(win.visibility, row.end);
        var seen = visibilitiesSince(mark);
        compare(seen[0], row.first, "first step " + JSON.stringify(seen));
        compare(seen[seen.length - 1], row.end, "last step " + JSON.stringify(seen));
        verify(seen.indexOf(Window.FullScreen) === -1, "never full screen again " + JSON.stringify(seen));
        compare(win.wasFullScreen, false);
        compare(win.previousVisibility, row.end);
    }

    function test_pinLostInFullScreen() {
        win.flags = win.flags | Qt.WindowStaysOnTopHint;
        win.setFullScreen(true);
        tryCompare(win, "visibility", Window.FullScreen);
        compare(win.flags & Qt.WindowStaysOnTopHint, 0, "pin dropped");
        compare(tray.calls[tray.calls.length - 1], false);
        win.setFullScreen(false);
        tryCompare(win, "visibility", Window.Windowed);
        compare(tray.calls[tray.calls.length - 1], true, "pinning available again");
        compare(win.flags & Qt.WindowStaysOnTopHint, 0, "pin not restored");
    }

    function test_pinKeptWhileWindowed() {
        win.flags = win.flags | Qt.WindowStaysOnTopHint;
        win.visibility = Window.Maximized;
        tryCompare(win, "visibility", Window.Maximized);
        compare(win.flags & Qt.WindowStaysOnTopHint, Qt.WindowStaysOnTopHint);
        compare(tray.calls[tray.calls.length - 1], true);
    }
}

import QtQuick 2.7
import QtQuick.Window 2.2
import QtQuick.Controls 1.4
import "window.js" as WindowRules

// The shell's one top-level window: its size rules, its visibility
// bookkeeping (so it can leave and re-enter full screen and come back from the
// tray) and the window events for the web UI. Closing only hides it.
ApplicationWindow {
    id: win

    // Receives the window events: an object with send(name, value).
    property var eventSink: null
    // The tray's pin switch: an object with alwaysOnTopEnabled(enabled).
    property var tray: null

    minimumWidth: 1000
    minimumHeight: 650
    readonly property int initialWidth: WindowRules.initialExtent(minimumWidth, 1600, Screen.desktopAvailableWidth)
    readonly property int initialHeight: WindowRules.initialExtent(minimumHeight, 1000, Screen.desktopAvailableHeight)
    width: initialWidth
    height: initialHeight
    color: "#0c0b11"

    // The last visibility that was neither full screen nor minimized.
    property int previousVisibility: Window.Windowed
    // Set and cleared only by setFullScreen(), so hiding keeps it.
    property bool wasFullScreen: false

    function updatePreviousVisibility() {
        if (win.visible && win.visibility !== Window.FullScreen && win.visibility !== Window.Minimized)
            win.previousVisibility = win.visibility;
    }

    function setFullScreen(fullscreen) {
        if (fullscreen) {
            win.visibility = Window.FullScreen;
            win.wasFullScreen = true;
        } else {
            win.visibility = win.previousVisibility;
            win.wasFullScreen = false;
        }
    }

    function showWindow() {
        win.visibility = win.wasFullScreen ? Window.FullScreen : win.previousVisibility;
        win.raise();
        win.requestActivate();
    }

    function sendEvent(name, value) {
        if (eventSink)
            eventSink.send(name, value);
    }

    onWindowStateChanged: {
        updatePreviousVisibility();
        sendEvent("win-state-changed", { state: windowState });
    }

    onVisibilityChanged: {
        var current = win.visibility;
        // A pin makes sense only on a visible window that is not full screen;
        // hiding or going full screen drops it, and it does not come back.
        var canPin = win.visible && current !== Window.FullScreen;
        if (tray)
            tray.alwaysOnTopEnabled(canPin);
        if (!canPin && (win.flags & Qt.WindowStaysOnTopHint))
            win.flags = win.flags & ~Qt.WindowStaysOnTopHint;
        updatePreviousVisibility();
        sendEvent("win-visibility-changed", {
            visible: win.visible,
            visibility: current,
            isFullscreen: current === Window.FullScreen
        });
    }

    onClosing: {
        close.accepted = false;
        win.hide();
    }
}

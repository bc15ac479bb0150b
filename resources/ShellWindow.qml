import QtQuick 2.7
import QtQuick.Window 2.2
import QtQuick.Controls 1.4
import "window.js" as WindowRules

// The shell's one top-level window: its size rules, its visibility
// bookkeeping (so it can leave and re-enter full screen and come back from the
// tray) and the window events for the web UI. Closing hides it while a
// system tray can bring it back; without one it ends the program instead.
ApplicationWindow {
    id: win

    // Receives the window events: an object with send(name, value).
    property var eventSink: null
    // The tray: alwaysOnTopEnabled(enabled), the pin switch, and
    // isSystemTrayAvailable().
    property var tray: null

    // A close request came while no system tray was there to bring a hidden
    // window back: the window stays, and whoever listens ends the program.
    signal closedWithoutTray()

    // 1000 x 650 where the screen has room for it.
    minimumWidth: WindowRules.minimumExtent(1000, Screen.width, Screen.desktopAvailableWidth)
    minimumHeight: WindowRules.minimumExtent(650, Screen.height, Screen.desktopAvailableHeight)
    readonly property int initialWidth: WindowRules.initialExtent(minimumWidth, 1600, Screen.desktopAvailableWidth)
    readonly property int initialHeight: WindowRules.initialExtent(minimumHeight, 1000, Screen.desktopAvailableHeight)
    width: initialWidth
    height: initialHeight
    color: "#0c0b11"

    // The last visibility that was neither full screen nor minimized.
    property int previousVisibility: Window.Windowed
    // Set and cleared only by setFullScreen(), so hiding keeps it.
    property bool wasFullScreen: false

    // Qt's platform plugin ("xcb", "wayland", "wayland-egl", ...).
    property string windowSystem: Qt.platform.pluginName
    // Asking a Wayland compositor to go from full screen straight to maximized
    // sends both requests at once; weston 10 (Debian 12's) answers with a
    // maximized state of no size and then ends the connection over the size
    // Qt keeps. So on Wayland the window leaves full screen for windowed, and
    // maximizes once the compositor's answer to that has resized it.
    readonly property bool maximizesThroughWindowed: windowSystem.indexOf("wayland") === 0
    property bool maximizeWhenWindowed: false
    property bool throughWindowedNoted: false

    function maximizeOnceWindowed() {
        if (!win.maximizeWhenWindowed || win.visibility !== Window.Windowed)
            return;
        win.maximizeWhenWindowed = false;
        win.visibility = Window.Maximized;
    }
    onWidthChanged: maximizeOnceWindowed()
    onHeightChanged: maximizeOnceWindowed()
    // A window whose windowed size is its full-screen size (one as large as
    // its screen) is not resized by the answer: the windowed state it reports
    // then stands for the answer, a moment later.
    Timer {
        id: windowedSettle
        interval: 250
        repeat: false
        onTriggered: win.maximizeOnceWindowed()
    }

    // Not while full screen was asked for: on the way in, window managers
    // (openbox, for one) report a passing Windowed state after FullScreen,
    // which would otherwise become the state to return to.
    function updatePreviousVisibility() {
        if (win.wasFullScreen)
            return;
        if (win.visible && win.visibility !== Window.FullScreen && win.visibility !== Window.Minimized)
            win.previousVisibility = win.visibility;
    }

    function setFullScreen(fullscreen) {
        if (fullscreen) {
            win.maximizeWhenWindowed = false;
            updatePreviousVisibility();
            win.wasFullScreen = true;
            win.visibility = Window.FullScreen;
        } else {
            var target = win.previousVisibility;
            if (target === Window.Maximized && win.visibility === Window.FullScreen && win.maximizesThroughWindowed) {
                if (!win.throughWindowedNoted) {
                    win.throughWindowedNoted = true;
                    console.info("window: leaving full screen for maximized goes through windowed on this platform ("
                                 + win.windowSystem + ")");
                }
                win.maximizeWhenWindowed = true;
                target = Window.Windowed;
            }
            win.visibility = target;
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
        if (current !== Window.Windowed)
            win.maximizeWhenWindowed = false;
        else if (win.maximizeWhenWindowed)
            windowedSettle.restart();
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
        // Asked at the moment of closing: a tray may come and go with the panel.
        if (tray && typeof tray.isSystemTrayAvailable === "function" && !tray.isSystemTrayAvailable()) {
            win.closedWithoutTray();
            return;
        }
        win.hide();
    }
}

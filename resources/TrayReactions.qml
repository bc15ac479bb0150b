import QtQuick 2.7

// What the window does when the user works the tray icon and its menu.
Item {
    id: reactions
    visible: false

    property var systemTray: null
    property var window: null          // flags, visible, hide(), raise(), requestActivate(), showWindow(), quitApp(), closedWithoutTray
    // Qt's platform plugin ("xcb", "wayland", "wayland-egl", ...).
    property string windowSystem: Qt.platform.pluginName

    // On Wayland the compositor alone decides what stays above: the hint is
    // kept, so the entry's check mark and the window rules work as elsewhere,
    // but it does nothing there.
    readonly property bool canStayOnTop: windowSystem.indexOf("wayland") !== 0
    property bool stayOnTopNoted: false

    function isOnTop() {
        return (window.flags & Qt.WindowStaysOnTopHint) === Qt.WindowStaysOnTopHint;
    }

    function toggleOnTop() {
        reactions.window.raise();
        reactions.window.flags = reactions.window.flags ^ Qt.WindowStaysOnTopHint;
        if (reactions.canStayOnTop || !reactions.isOnTop())
            return;
        // The nearest thing a Wayland client can do: ask to be the active
        // window, which brings it to the front where the compositor allows.
        reactions.window.requestActivate();
        if (!reactions.stayOnTopNoted) {
            reactions.stayOnTopNoted = true;
            console.warn("window: staying above other windows is not available on this platform (" + reactions.windowSystem + ")");
        }
    }

    Connections {
        target: reactions.systemTray
        ignoreUnknownSignals: true

        // Refresh the check marks; they go stale between openings.
        function onSignalIconMenuAboutToShow() {
            reactions.systemTray.updateIsOnTop(reactions.isOnTop());
            reactions.systemTray.updateVisibleAction(!!reactions.window.visible);
        }

        function onSignalShow() {
            if (reactions.window.visible)
                reactions.window.hide();
            else
                reactions.window.showWindow();
        }

        function onSignalAlwaysOnTop() {
            reactions.toggleOnTop();
        }

        function onSignalQuit() {
            reactions.window.quitApp();
        }

        function onSignalIconActivated() {
            reactions.window.showWindow();
        }
    }

    // Closing the window with no tray to come back from ends the program as
    // "Quit" does, rather than leave it running with nothing on screen.
    Connections {
        target: reactions.window
        ignoreUnknownSignals: true

        function onClosedWithoutTray() {
            reactions.window.quitApp();
        }
    }
}

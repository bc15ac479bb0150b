import QtQuick 2.7

// What the window does when the user works the tray icon and its menu.
Item {
    id: reactions
    visible: false

    property var systemTray: null
    property var window: null          // flags, visible, hide(), raise(), showWindow(), quitApp(), closedWithoutTray

    function isOnTop() {
        return (window.flags & Qt.WindowStaysOnTopHint) === Qt.WindowStaysOnTopHint;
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
            reactions.window.raise();
            reactions.window.flags = reactions.window.flags ^ Qt.WindowStaysOnTopHint;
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

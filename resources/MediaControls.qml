import QtQuick 2.7

// The desktop's media controls (MPRIS): the service is fed by the native
// player through the observer, and what it is asked to do goes the way the
// page's own events go: play, pause and stop through the dispatch of
// "mpv-set-prop" ["pause", …], so the screen-saver policy sees them exactly
// as it sees the page's; seeks and volume through "mpv-command" and
// "mpv-set-prop"; full screen through "win-set-visibility", the page's own
// window rules; Next and Previous to the web UI as "media-key". Raise shows
// the window as the tray does, Quit runs the quit routine. The window's full
// screen state goes back to the service.
Item {
    id: controls
    visible: false

    property var service: null         // MprisService, or null
    property var observer: null        // PlayerObserver of the document's player
    property var transport: null       // onEvent(ev, args), send(ev, args), isFullscreen
    property var window: null          // showWindow(), quitApp()

    onServiceChanged: if (service) service.player = observer
    onObserverChanged: if (service) service.player = observer
    Component.onCompleted: reportFullscreen()

    function reportFullscreen() {
        if (service && transport)
            service.setWindowFullscreen(transport.isFullscreen);
    }

    Connections {
        target: controls.transport
        ignoreUnknownSignals: true
        function onIsFullscreenChanged() { controls.reportFullscreen(); }
    }

    // "media-session" from the web UI; the service checks every field.
    function setSession(session) {
        if (service)
            service.setSession(session);
    }

    Connections {
        target: controls.service
        ignoreUnknownSignals: true

        function onPauseRequested(pause) {
            controls.transport.onEvent("mpv-set-prop", ["pause", pause]);
        }
        function onStopRequested() {
            controls.transport.onEvent("mpv-set-prop", ["pause", true]);
            controls.transport.onEvent("mpv-command", ["stop"]);
        }
        function onSeekRequested(seconds, absolute) {
            controls.transport.onEvent("mpv-command", ["seek", seconds, absolute ? "absolute" : "relative"]);
        }
        function onVolumeRequested(volume) {
            controls.transport.onEvent("mpv-set-prop", ["volume", volume]);
        }
        function onRaiseRequested() { controls.window.showWindow(); }
        function onQuitRequested() { controls.window.quitApp(); }
        function onMediaKeyPressed(key) { controls.transport.send("media-key", key); }
        function onFullscreenRequested(fullscreen) {
            controls.transport.onEvent("win-set-visibility", { fullscreen: fullscreen });
        }
    }
}

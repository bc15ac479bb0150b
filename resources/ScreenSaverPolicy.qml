import QtQuick 2.7

// Decides when the screen saver is held off: while a video plays, and for five
// minutes after remote-control input. The native switch must see alternating
// disable()/enable() calls starting with disable(), so every change goes through
// shouldDisableScreensaver, which calls the switch only on a real change.
Item {
    id: policy
    visible: false

    property var screenSaver: null     // disabled, enable(), disable()
    property var player: null          // getProperty(name)
    property var window: null          // visible

    property alias timer: timerScreensaver

    Timer {
        id: timerScreensaver
        interval: 300000
        repeat: false
        running: false
        onTriggered: policy.shouldDisableScreensaver(policy.isPlayerPlaying())
    }

    function shouldDisableScreensaver(condition) {
        if (condition === screenSaver.disabled)
            return;
        // A non-boolean request (the web UI's "screensaver-toggle" is not typed)
        // still counts as a new request, but the switch is only thrown when
        // the hold really changes, so its calls keep alternating.
        var hold = !!condition;
        if (hold !== !!screenSaver.disabled) {
            if (hold)
                screenSaver.disable();
            else
                screenSaver.enable();
        }
        // The document declares `disabled` as bool (undefined would not fit).
        screenSaver.disabled = hold;
    }

    function isPlayerPlaying() {
        if (!window || !window.visible)
            return false;
        return typeof player.getProperty("path") === "string"
                && player.getProperty("pause") === false;
    }

    function wakeupEvent() {
        shouldDisableScreensaver(true);
        timerScreensaver.restart();
    }

    function onWindowMode(mode) {
        shouldDisableScreensaver(mode === "player");
    }
}

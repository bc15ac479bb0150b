import QtQuick 2.7
import QtTest 1.2
import "qrc:/"

// The screen-saver policy against a switch that records its calls and a
// player whose properties the test sets.
TestCase {
    id: testCase
    name: "ScreenSaverPolicy"

    Component {
        id: fixtureComponent
        Item {
            property alias screenSaver: screenSaver
            property alias player: mpv
            property alias window: win
            property alias policy: screenSaverPolicy

            QtObject {
                id: screenSaver
                property bool disabled: false
                property var calls: []
                function enable() { calls.push("enable") }
                function disable() { calls.push("disable") }
            }
            QtObject {
                id: mpv
                property var props: ({})
                function getProperty(name) { return props[name] }
            }
            QtObject {
                id: win
                property bool visible: true
            }
            ScreenSaverPolicy {
                id: screenSaverPolicy
                screenSaver: screenSaver
                player: mpv
                window: win
            }
        }
    }

    function makeFixture() {
        var f = createTemporaryObject(fixtureComponent, testCase);
        verify(f !== null);
        return f;
    }

    function run(f, steps) {
        for (var i = 0; i < steps.length; ++i) {
            var s = steps[i];
            if (s[0] === "cond")
                f.policy.shouldDisableScreensaver(s[1]);
            else if (s[0] === "mode")
                f.policy.onWindowMode(s[1]);
            else if (s[0] === "wakeup")
                f.policy.wakeupEvent();
            else if (s[0] === "expire")
                f.policy.timer.triggered();
        }
    }

    // The switch must see disable/enable alternating, beginning with disable,
    // and only on a real change.
    function test_switch_calls_data() {
        return [
            { tag: "release while released calls nothing", steps: [["cond", false]], calls: [], disabled: false },
            { tag: "hold, release, hold", steps: [["cond", true], ["cond", false], ["cond", true]],
              calls: ["disable", "enable", "disable"], disabled: true },
            { tag: "repeated hold calls once", steps: [["cond", true], ["cond", true]], calls: ["disable"], disabled: true },
            { tag: "player mode twice calls once", steps: [["mode", "player"], ["mode", "player"]],
              calls: ["disable"], disabled: true },
            { tag: "other modes release", steps: [["mode", "player"], ["mode", "board"], ["mode", "Player"]],
              calls: ["disable", "enable"], disabled: false },
            { tag: "wakeup holds", steps: [["wakeup"], ["wakeup"]], calls: ["disable"], disabled: true },
            // Non-boolean requests: treated as new states by the strict test,
            // yet the switch is only thrown when the hold changes.
            { tag: "truthy non-boolean while held", steps: [["cond", true], ["cond", 1], ["cond", true]],
              calls: ["disable"], disabled: true },
            { tag: "undefined while held releases", steps: [["cond", true], ["cond", undefined]],
              calls: ["disable", "enable"], disabled: false },
            { tag: "string while released holds", steps: [["cond", "yes"], ["cond", false]],
              calls: ["disable", "enable"], disabled: false },
        ];
    }

    function test_switch_calls(data) {
        var f = makeFixture();
        run(f, data.steps);
        compare(f.screenSaver.calls, data.calls);
        compare(f.screenSaver.disabled, data.disabled);
    }

    function test_playing_data() {
        return [
            { tag: "playing, visible", visible: true, path: "http://127.0.0.1:11470/x.mkv", pause: false, playing: true },
            { tag: "paused", visible: true, path: "/x.mkv", pause: true, playing: false },
            { tag: "hidden window", visible: false, path: "/x.mkv", pause: false, playing: false },
            { tag: "nothing loaded", visible: true, path: undefined, pause: false, playing: false },
            { tag: "path not a string", visible: true, path: 0, pause: false, playing: false },
            { tag: "pause not a boolean", visible: true, path: "/x.mkv", pause: 0, playing: false },
            { tag: "pause unreadable", visible: true, path: "/x.mkv", pause: undefined, playing: false },
        ];
    }

    function test_playing(data) {
        var f = makeFixture();
        f.window.visible = data.visible;
        f.player.props = { path: data.path, pause: data.pause };
        compare(f.policy.isPlayerPlaying(), data.playing);
    }

    function test_timer() {
        var f = makeFixture();
        compare(f.policy.timer.interval, 300000);
        verify(!f.policy.timer.repeat);
        verify(!f.policy.timer.running);
        f.policy.wakeupEvent();
        verify(f.policy.timer.running);
        compare(f.screenSaver.calls, ["disable"]);
    }

    SignalSpy { id: runningSpy; signalName: "runningChanged" }

    // A wakeup while the timer runs must give a new full period: restart()
    // stops and starts it (two changes), start() on a running timer does nothing.
    function test_wakeup_restarts_timer() {
        var f = makeFixture();
        runningSpy.target = f.policy.timer;
        runningSpy.clear();
        f.policy.wakeupEvent();
        compare(runningSpy.count, 1);
        f.policy.wakeupEvent();
        compare(runningSpy.count, 3);
        verify(f.policy.timer.running);
        compare(f.screenSaver.calls, ["disable"]);
    }

    function test_timer_expiry_data() {
        return [
            { tag: "playing keeps the hold, no call", visible: true, pause: false, calls: ["disable"], disabled: true },
            { tag: "paused releases", visible: true, pause: true, calls: ["disable", "enable"], disabled: false },
            { tag: "hidden releases", visible: false, pause: false, calls: ["disable", "enable"], disabled: false },
        ];
    }

    function test_timer_expiry(data) {
        var f = makeFixture();
        f.player.props = { path: "/x.mkv", pause: data.pause };
        f.window.visible = data.visible;
        f.policy.wakeupEvent();
        f.policy.timer.triggered();
        compare(f.screenSaver.calls, data.calls);
        compare(f.screenSaver.disabled, data.disabled);
    }
}

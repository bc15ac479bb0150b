import QtQuick 2.7
import QtTest 1.1
import "qrc:/transport.js" as Transport
import "qrc:/protocol.js" as Protocol

// The transport's incoming dispatch and its queue, against recording fakes
// and a real signal-carrying transport object.
TestCase {
    name: "Transport"

    function recorder(log, name) {
        return function() {
            log.push([name].concat(Array.prototype.slice.call(arguments)));
        };
    }

    function makeShell(windowVisible) {
        var log = [];
        return {
            log: log,
            window: {
                visible: windowVisible,
                quitApp: recorder(log, "quitApp"),
                showWindow: recorder(log, "showWindow"),
                setFullScreen: recorder(log, "setFullScreen")
            },
            screenSaver: {
                shouldDisableScreensaver: recorder(log, "shouldDisableScreensaver"),
                wakeupEvent: recorder(log, "wakeupEvent"),
                onWindowMode: recorder(log, "onWindowMode")
            },
            player: {
                command: recorder(log, "command"),
                setProperty: recorder(log, "setProperty"),
                observeProperty: recorder(log, "observeProperty")
            },
            transport: { flushQueue: recorder(log, "flushQueue"), send: recorder(log, "send") },
            // Holding an earlier request's settings.
            fileDialog: { title: "Earlier", selectExisting: true, selectFolder: false, selectMultiple: true,
                          nameFilters: ["A (*.a)"], selectedNameFilter: "A (*.a)", data: "earlier",
                          open: recorder(log, "open"), close: recorder(log, "close") },
            autoUpdater: null,
            openExternal: recorder(log, "openExternal"),
            mediaControls: { setSession: recorder(log, "setSession") }
        };
    }

    function test_dispatch_data() {
        return [
            { tag: "quit", ev: "quit", calls: [["quitApp"]] },
            { tag: "app-ready", ev: "app-ready", calls: [["flushQueue"]] },
            { tag: "command list", ev: "mpv-command", args: ["loadfile", "http://127.0.0.1:11470/a.mkv"],
              calls: [["command", ["loadfile", "http://127.0.0.1:11470/a.mkv"]]] },
            { tag: "command empty list", ev: "mpv-command", args: [], calls: [["command", []]] },
            { tag: "command map", ev: "mpv-command", args: { name: "seek", target: 10 },
              calls: [["command", { name: "seek", target: 10 }]] },
            { tag: "command with prefix", ev: "mpv-command", args: ["no-osd", "seek", "5"],
              calls: [["command", ["no-osd", "seek", "5"]]] },
            { tag: "command name compared exactly", ev: "mpv-command", args: ["Run", "x"],
              calls: [["command", ["Run", "x"]]] },
            { tag: "command missing", ev: "mpv-command", calls: [] },
            { tag: "command null", ev: "mpv-command", args: null, calls: [] },
            { tag: "command as text", ev: "mpv-command", args: "run /bin/sh", calls: [] },
            { tag: "pause on", ev: "mpv-set-prop", args: ["pause", true],
              calls: [["setProperty", "pause", true], ["shouldDisableScreensaver", false]] },
            { tag: "pause off", ev: "mpv-set-prop", args: ["pause", false],
              calls: [["setProperty", "pause", false], ["shouldDisableScreensaver", true]] },
            { tag: "other property", ev: "mpv-set-prop", args: ["volume", 50], calls: [["setProperty", "volume", 50]] },
            { tag: "property null value", ev: "mpv-set-prop", args: ["sid", null], calls: [["setProperty", "sid", null]] },
            { tag: "set-prop without list", ev: "mpv-set-prop", args: "pause", calls: [] },
            { tag: "set-prop missing", ev: "mpv-set-prop", calls: [] },
            { tag: "set-prop without value", ev: "mpv-set-prop", args: ["pause"], calls: [] },
            { tag: "set-prop name not text", ev: "mpv-set-prop", args: [3, true], calls: [] },
            { tag: "observe", ev: "mpv-observe-prop", args: "time-pos", calls: [["observeProperty", "time-pos"]] },
            { tag: "observe not text", ev: "mpv-observe-prop", args: ["time-pos"], calls: [] },
            { tag: "control-event", ev: "control-event", args: { any: 1 }, calls: [["wakeupEvent"]] },
            { tag: "wakeup", ev: "wakeup", calls: [["wakeupEvent"]] },
            { tag: "window mode", ev: "set-window-mode", args: "player", calls: [["onWindowMode", "player"]] },
            { tag: "window mode not text", ev: "set-window-mode", args: { mode: "player" }, calls: [] },
            { tag: "open external", ev: "open-external", args: "https://help.test/",
              calls: [["openExternal", "https://help.test/"]] },
            { tag: "open external not text", ev: "open-external", args: 42, calls: [] },
            { tag: "focus hidden window", ev: "win-focus", visible: false, calls: [["showWindow"]] },
            { tag: "focus visible window", ev: "win-focus", calls: [] },
            { tag: "full screen on", ev: "win-set-visibility", args: { fullscreen: true }, calls: [["setFullScreen", true]] },
            { tag: "full screen off", ev: "win-set-visibility", args: { fullscreen: false }, calls: [["setFullScreen", false]] },
            { tag: "visibility empty map", ev: "win-set-visibility", args: {}, calls: [] },
            { tag: "visibility as text", ev: "win-set-visibility", args: "fullscreen", calls: [] },
            { tag: "visibility null", ev: "win-set-visibility", args: null, calls: [] },
            { tag: "visibility not a flag", ev: "win-set-visibility", args: { fullscreen: "no" }, calls: [] },
            { tag: "visibility inherited key", ev: "win-set-visibility", args: Object.create({ fullscreen: true }), calls: [] },
            { tag: "screensaver toggle", ev: "screensaver-toggle", args: { disabled: true },
              calls: [["shouldDisableScreensaver", true]] },
            { tag: "screensaver toggle missing", ev: "screensaver-toggle", calls: [] },
            { tag: "screensaver toggle no key", ev: "screensaver-toggle", args: {}, calls: [] },
            { tag: "file-close", ev: "file-close", calls: [["close"]] },
            { tag: "file-open without settings", ev: "file-open", calls: [["open"]] },
            // A refused request is answered, with the dialog's settings
            // unchanged and the request's own data.
            { tag: "file-open as number", ev: "file-open", args: 7,
              calls: [["send", "file-rejected", earlierSettings(null)]] },
            { tag: "file-open with a wrong-typed option", ev: "file-open", args: { title: 5, data: { id: "r-9" } },
              calls: [["send", "file-rejected", earlierSettings({ id: "r-9" })]] },
            { tag: "file-open with wrong-typed filters, no data", ev: "file-open", args: { nameFilters: [3] },
              calls: [["send", "file-rejected", earlierSettings(null)]] },
            { tag: "file-open data inherited, not own", ev: "file-open",
              args: (function() { var a = Object.create({ data: "proto" }); a.selectFolder = "yes"; return a; })(),
              calls: [["send", "file-rejected", earlierSettings(null)]] },
            { tag: "media session", ev: "media-session", args: { title: "T", canGoNext: true },
              calls: [["setSession", { title: "T", canGoNext: true }]] },
            { tag: "media session as text", ev: "media-session", args: "T", calls: [] },
            { tag: "media session as list", ev: "media-session", args: [{ title: "T" }], calls: [] },
            { tag: "media session null", ev: "media-session", args: null, calls: [] },
            { tag: "unknown name", ev: "mpv-run", args: ["run", "x"], calls: [] },
            { tag: "names are case-sensitive", ev: "QUIT", calls: [] },
            { tag: "empty name", ev: "", calls: [] },
            { tag: "name not text", ev: 1, calls: [] },
        ];
    }

    function earlierSettings(data) {
        return { title: "Earlier", selectExisting: true, selectFolder: false, selectMultiple: true,
                 nameFilters: ["A (*.a)"], selectedNameFilter: "A (*.a)", data: data };
    }

    function test_dispatch(row) {
        var shell = makeShell(row.visible !== false);
        Transport.dispatch(row.ev, row.args, shell);
        compare(shell.log, row.calls);
    }

    // The table drives the dispatch: each incoming name has its handler and
    // nothing else has one.
    function test_everyIncomingEventHasItsHandler() {
        var listed = Protocol.namesOf(Protocol.incoming);
        compare(Object.keys(Transport.handlers).sort(), listed.slice().sort());
        compare(listed.length, 16);
        verify(Protocol.incomingEvent("toString") === null);
        verify(Protocol.incomingEvent("__proto__") === null);
    }

    // A refused argument is logged, escaped and cut short, once per name and
    // interval; the line after an interval counts those left out.
    function test_refusalLines() {
        compare(Transport.refusalLine("test-a", ["x\u202e\n", "\ud83d\ude00", "a\"b\\"], 1000),
                'transport: refused "test-a": an argument of the wrong shape: '
                + '["x\\u202e\\n","\\ud83d\\ude00","a\\"b\\\\"]');
        compare(Transport.refusalLine("test-a", 1, 1001), null);
        compare(Transport.refusalLine("test-a", 2, 10999), null);
        compare(Transport.refusalLine("test-b", undefined, 1002),
                'transport: refused "test-b": an argument of the wrong shape: nothing');
        compare(Transport.refusalLine("test-a", 3, 11000),
                'transport: refused "test-a": an argument of the wrong shape: 3 (and 2 more since the last report)');
        compare(Transport.refusalLine("test-a", 4, 21000),
                'transport: refused "test-a": an argument of the wrong shape: 4');
        var line = Transport.refusalLine("test-c", "\u00e9".repeat(300), 0);
        verify(line.length < 2000, "cut short: " + line.length);
        verify(/^[\x20-\x7e]*$/.test(line), "printable only");
        verify(/\.\.\.$/.test(line), "marked as cut");
    }

    // Unknown names stay unlogged; an argument of the wrong shape is logged.
    function test_refusalsAreLogged() {
        var before = Transport.refusalsLogged;
        Transport.dispatch("no-such-event", { x: 1 }, makeShell(true));
        Transport.dispatch("__proto__", 1, makeShell(true));
        compare(Transport.refusalsLogged, before, "unknown names are not logged");
        // Far from any earlier refusal of this name in the run.
        Transport.refusals["open-external"] = { at: -1e12, left: 0 };
        ignoreWarning('transport: refused "open-external": an argument of the wrong shape: {"url":"\\u2066x"}');
        Transport.dispatch("open-external", { url: "\u2066x" }, makeShell(true));
        compare(Transport.refusalsLogged, before + 1);
        Transport.dispatch("open-external", 5, makeShell(true));
        compare(Transport.refusalsLogged, before + 1, "rate-limited");
    }

    // The table decides each outgoing event's path.
    function test_sendTakesThePathFromTheTable() {
        var queued = Protocol.namesOf(Protocol.outgoing, Protocol.QUEUED);
        compare(queued.sort(), ["autoupdater-error", "autoupdater-show-notif", "open-media",
                                "render-process-terminated", "server-crash"]);
        var all = Protocol.namesOf(Protocol.outgoing);
        for (var i = 0; i < all.length; ++i) {
            transportObj.queued = [];
            eventSpy.clear();
            Transport.send(transportObj, all[i], { n: i });
            var waits = queued.indexOf(all[i]) !== -1;
            compare(eventSpy.count, waits ? 0 : 1, all[i]);
            compare(transportObj.queued.length, waits ? 1 : 0, all[i]);
        }
        // A name the table does not list is a mistake: logged, and sent at once.
        transportObj.queued = [];
        eventSpy.clear();
        ignoreWarning("transport: unlisted event unlisted-by-test");
        Transport.send(transportObj, "unlisted-by-test", 1);
        compare(eventSpy.count, 1);
        compare(transportObj.queued.length, 0);
    }

    function test_updaterAction() {
        var shell = makeShell(true);
        shell.autoUpdater = fakeUpdater;
        // Nothing pending: nothing happens.
        Transport.dispatch("autoupdater-notif-clicked", undefined, shell);
        var clicked = 0;
        fakeUpdater.onNotifClicked = function() { ++clicked; };
        gc();
        Transport.dispatch("autoupdater-notif-clicked", undefined, shell);
        compare(clicked, 1);
        fakeUpdater.onNotifClicked = null;
        Transport.dispatch("autoupdater-notif-clicked", undefined, shell);
        compare(clicked, 1);
        compare(shell.log, []);
    }

    QtObject {
        id: transportObj
        property var queued: []
        signal event(var ev, var args)
        function queueEvent(ev, args) { Transport.queueEvent(transportObj, ev, args); }
        function flushQueue() { Transport.flushQueue(transportObj); }
    }

    SignalSpy {
        id: eventSpy
        target: transportObj
        signalName: "event"
    }

    // ops: ["q", name] queues, ["now", name] emits at once, ["ready"] is the
    // web UI's "app-ready" through the dispatch, ["reset"] is the render-process
    // recovery, ["set", value] is a write of `queued`.
    function test_queue_data() {
        return [
            { tag: "waits for app-ready, in order, at-once events pass",
              ops: [["q", "open-media"], ["now", "win-state-changed"], ["q", "server-crash"], ["ready"], ["q", "autoupdater-error"]],
              emitted: ["win-state-changed", "open-media", "server-crash", "autoupdater-error"], queuedNull: true },
            { tag: "second app-ready emits nothing",
              ops: [["q", "open-media"], ["ready"], ["ready"]], emitted: ["open-media"], queuedNull: true },
            { tag: "nothing before app-ready",
              ops: [["q", "open-media"], ["q", "server-crash"]], emitted: [], queuedNull: false },
            { tag: "render reset drops waiting events",
              ops: [["q", "open-media"], ["reset"], ["q", "server-crash"], ["ready"]],
              emitted: ["render-process-terminated", "server-crash"], queuedNull: true },
            { tag: "render reset after app-ready queues again",
              ops: [["ready"], ["q", "a"], ["reset"], ["q", "b"]], emitted: ["a"], queuedNull: false },
            { tag: "reset then app-ready delivers the notice first",
              ops: [["ready"], ["reset"], ["q", "b"], ["ready"]], emitted: ["render-process-terminated", "b"], queuedNull: true },
            { tag: "queue overwritten with text",
              ops: [["set", "junk"], ["q", "a"], ["ready"]], emitted: ["a"], queuedNull: true },
            { tag: "queue nulled",
              ops: [["set", null], ["q", "a"]], emitted: ["a"], queuedNull: true },
        ];
    }

    function test_queue(row) {
        transportObj.queued = [];
        eventSpy.clear();
        var shell = { transport: transportObj };
        for (var i = 0; i < row.ops.length; ++i) {
            var op = row.ops[i];
            if (op[0] === "q")
                transportObj.queueEvent(op[1], { n: i });
            else if (op[0] === "now")
                transportObj.event(op[1], { n: i });
            else if (op[0] === "ready")
                Transport.dispatch("app-ready", undefined, shell);
            else if (op[0] === "reset") {
                transportObj.queued = [];
                transportObj.queueEvent("render-process-terminated", { exitCode: 0, terminationStatus: 2, url: "x" });
            } else if (op[0] === "set")
                transportObj.queued = op[1];
        }
        var names = [];
        for (var k = 0; k < eventSpy.signalArguments.length; ++k)
            names.push(eventSpy.signalArguments[k][0]);
        compare(names, row.emitted);
        compare(transportObj.queued === null, row.queuedNull);
    }

    function test_queueKeepsArguments() {
        transportObj.queued = [];
        eventSpy.clear();
        var media = "magnet:?xt=urn:btih:abc";
        transportObj.queueEvent("open-media", media);
        transportObj.queueEvent("server-crash", { code: 1, log: "boom" });
        transportObj.flushQueue();
        compare(eventSpy.count, 2);
        compare(eventSpy.signalArguments[0][1], media);
        compare(eventSpy.signalArguments[1][1], { code: 1, log: "boom" });
    }

    function test_queueDuringFlush() {
        // A listener that queues while the queue is delivered keeps the order.
        transportObj.queued = [];
        eventSpy.clear();
        var reacted = false;
        function react(ev) {
            if (ev === "a" && !reacted) {
                reacted = true;
                transportObj.queueEvent("c", null);
            }
        }
        transportObj.event.connect(react);
        transportObj.queueEvent("a", null);
        transportObj.queueEvent("b", null);
        transportObj.flushQueue();
        transportObj.event.disconnect(react);
        var names = eventSpy.signalArguments.map(function(a) { return a[0]; });
        compare(names, ["a", "b", "c"]);
        compare(transportObj.queued, null);
    }
}

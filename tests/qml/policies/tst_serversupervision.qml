import QtQuick 2.7
import QtTest 1.2
import Velmora.TestFakes 1.0
import "qrc:/"
import "qrc:/transport.js" as Transport
import "qrc:/policy_utf8.js" as Utf8

// Supervision of the streaming server against a fake Process (a real QProcess
// subclass, so `finished` carries a real ExitStatus and getErrBuff a real
// QByteArray), a recording transport and dialog, and a window stand-in.
TestCase {
    id: testCase
    name: "ServerSupervision"

    readonly property string errMessage: "Error while starting streaming server. Please try to restart velmora. If it happens again please contact the Velmora support team for assistance"

    Component {
        id: fixtureComponent
        Item {
            property alias server: streamingServer
            property alias transport: transport
            property alias dialog: errorDialog
            property alias window: win
            property alias supervision: serverSupervision

            FakeProcess {
                id: streamingServer
                property string errMessage: testCase.errMessage
                property int errors: 0
                property bool fastReload: false
            }
            QtObject {
                id: transport
                property string serverAddress: "http://127.0.0.1:11470"
                property var queuedEvents: []
                property var sentEvents: []
                signal event(var ev, var args)
                function queueEvent(ev, args) { queuedEvents.push({ ev: ev, args: args }) }
                function send(ev, args) { Transport.send(transport, ev, args) }
                onEvent: sentEvents.push({ ev: ev, args: args, addressThen: serverAddress })
            }
            QtObject {
                id: errorDialog
                property string text: ""
                property string detailedText: ""
                property bool visible: false
            }
            QtObject {
                id: win
                property bool quitting: false
                property var appArguments: ["/opt/velmora app/velmora"]
                property string platformName: "linux"
            }
            ServerSupervision {
                id: serverSupervision
                server: streamingServer
                transport: transport
                errorDialog: errorDialog
                window: win
                applicationDirPath: "/opt/velmora app"
            }
        }
    }

    function makeFixture() {
        var f = createTemporaryObject(fixtureComponent, testCase);
        verify(f !== null, "fixture created");
        return f;
    }

    function crashes(f) {
        return f.transport.queuedEvents.filter(function (e) { return e.ev === "server-crash"; });
    }

    // ---- launching -------------------------------------------------------

    function test_launch_data() {
        return [
            { tag: "linux, no arguments", platform: "linux", args: ["/x/velmora"],
              program: "/opt/velmora app/node", serverArgs: ["/opt/velmora app/server.js"] },
            { tag: "windows runtime", platform: "windows", args: ["C:\\v\\velmora.exe"],
              program: "/opt/velmora app/velmora-runtime.exe", serverArgs: ["/opt/velmora app/server.js"] },
            { tag: "osx uses node", platform: "osx", args: ["/x/velmora", "--a"],
              program: "/opt/velmora app/node", serverArgs: ["/opt/velmora app/server.js", "--a"] },
            { tag: "own arguments follow in order, first dropped", platform: "linux",
              args: ["/x/velmora", "magnet:?xt=1", "--development", "--streaming-server", "a b"],
              program: "/opt/velmora app/node",
              serverArgs: ["/opt/velmora app/server.js", "magnet:?xt=1", "--development", "--streaming-server", "a b"] },
        ];
    }

    function test_launch(data) {
        var f = makeFixture();
        f.window.platformName = data.platform;
        f.window.appArguments = data.args;
        f.supervision.launchServer();
        compare(f.server.startCalls.length, 1);
        var call = f.server.startCalls[0];
        compare(call.program, data.program);
        compare(call.arguments, data.serverArgs);
        compare(call.pattern, "Harbel server started at ");
    }

    function test_startup_decision_data() {
        return [
            { tag: "plain start launches", args: ["/x/velmora"], launches: 1 },
            { tag: "media argument launches", args: ["/x/velmora", "magnet:?x"], launches: 1 },
            { tag: "--development alone skips", args: ["/x/velmora", "--development"], launches: 0 },
            { tag: "--development with --streaming-server launches",
              args: ["/x/velmora", "--streaming-server", "--development"], launches: 1 },
            { tag: "a prefix is not the option", args: ["/x/velmora", "--development=1"], launches: 1 },
            { tag: "--streaming-server alone launches", args: ["/x/velmora", "--streaming-server"], launches: 1 },
        ];
    }

    function test_startup_decision(data) {
        var f = makeFixture();
        f.window.appArguments = data.args;
        fixtures.recordLog();
        f.supervision.launchAtStartup();
        var log = fixtures.takeLog();
        compare(f.server.startCalls.length, data.launches);
        compare(log.indexOf("Skipping launch of streaming server under --development") !== -1,
                data.launches === 0);
    }

    // ---- exits -----------------------------------------------------------

    // rows: exit code, exit status (0 normal, 1 crash), whether it is reported
    function test_exit_reporting_data() {
        return [
            { tag: "normal exit, code 0: silent", code: 0, status: 0, reported: false },
            { tag: "normal exit, code 3: reported", code: 3, status: 0, reported: true },
            { tag: "crash exit, code 0: reported", code: 0, status: 1, reported: true },
            { tag: "crash exit, code 11: reported", code: 11, status: 1, reported: true },
        ];
    }

    function test_exit_reporting(data) {
        var f = makeFixture();
        f.server.setErrBuffHex("6f6f7073210a"); // "oops!\n"
        f.server.emitStarted();
        f.server.emitFinished(data.code, data.status);
        var reports = crashes(f);
        compare(reports.length, data.reported ? 1 : 0);
        compare(f.server.errors, data.reported ? 1 : 0);
        compare(f.dialog.visible, data.reported);
        if (data.reported) {
            compare(reports[0].args.code, data.code);
            compare(reports[0].args.log, "oops!\n");
            compare(f.dialog.text, errMessage);
            compare(f.dialog.detailedText,
                    "Velmora streaming server has thrown an error \nQProcess::ProcessError code: "
                    + data.code + "\n\noops!\n");
        }
        // Every exit is followed by a relaunch 10 s later, reported or not.
        verify(f.supervision.stayAliveTimer.running);
        compare(f.supervision.stayAliveTimer.interval, 10000);
        verify(!f.supervision.stayAliveTimer.repeat);
        compare(f.server.startCalls.length, 0);
        f.supervision.stayAliveTimer.triggered();
        compare(f.server.startCalls.length, 1);
        // A started child stops a pending relaunch.
        f.supervision.stayAliveTimer.start();
        f.server.emitStarted();
        verify(!f.supervision.stayAliveTimer.running);
    }

    function test_crash_reports_in_order() {
        var f = makeFixture();
        f.server.errorThrown(1);
        f.server.emitFinished(139, 1);
        var reports = crashes(f);
        compare(reports.length, 2);
        compare(reports[0].args.code, 1);
        compare(reports[1].args.code, 139);
        compare(f.server.errors, 1, "only the finish is counted");
        verify(f.dialog.detailedText.indexOf("code: 139\n") !== -1, "dialog shows the second report");
    }

    function test_five_reports_at_most() {
        var f = makeFixture();
        for (var i = 1; i <= 6; ++i) {
            f.dialog.visible = false;
            f.server.emitFinished(i, 0);
            compare(f.dialog.visible, i <= 5, "dialog after exit " + i);
            compare(crashes(f).length, Math.min(i, 5));
            verify(f.supervision.stayAliveTimer.running, "relaunch scheduled after exit " + i);
            f.supervision.stayAliveTimer.triggered();
            compare(f.server.startCalls.length, i);
        }
        compare(f.server.errors, 5);
        // Process errors are neither counted nor limited.
        f.server.errorThrown(2);
        compare(crashes(f).length, 6);
        compare(crashes(f)[5].args.code, 2);
    }

    function test_fast_reload() {
        var f = makeFixture();
        f.server.fastReload = true;
        f.server.errorThrown(1);
        compare(crashes(f).length, 0, "the terminate's crash is expected");
        fixtures.recordLog();
        f.server.emitFinished(15, 1);
        compare(fixtures.takeLog(), ["Streaming server: performing fast re-load"]);
        compare(crashes(f).length, 0);
        verify(!f.dialog.visible);
        compare(f.server.errors, 0);
        verify(!f.server.fastReload);
        compare(f.server.startCalls.length, 1, "relaunched at once");
        verify(!f.supervision.stayAliveTimer.running);
        // Other process errors still count as failures during a fast reload.
        f.server.fastReload = true;
        f.server.errorThrown(0);
        compare(crashes(f).length, 1);
    }

    function test_nothing_reported_after_quitting() {
        var f = makeFixture();
        f.window.quitting = true;
        f.server.errorThrown(1);
        f.server.emitFinished(9, 1);
        f.server.errorThrown(2);
        compare(crashes(f).length, 0);
        verify(!f.dialog.visible);
        compare(f.server.errors, 0);
        verify(!f.supervision.stayAliveTimer.running, "no relaunch while quitting");
        compare(f.server.startCalls.length, 0);
    }

    function test_failure_to_start() {
        var f = makeFixture();
        f.server.errorThrown(0);
        compare(crashes(f).length, 1);
        compare(crashes(f)[0].args.code, 0);
        verify(f.dialog.visible);
        verify(!f.supervision.stayAliveTimer.running, "nothing schedules a relaunch");
    }

    function test_missing_script() {
        var f = makeFixture();
        var script = "/opt/velmora app/server.js";
        f.server.missingFiles = [script];
        fixtures.recordLog();
        f.supervision.launchAtStartup();
        compare(f.server.startCalls.length, 0, "nothing started without the script");
        compare(crashes(f).length, 1);
        compare(crashes(f)[0].args.code, 0);
        compare(crashes(f)[0].args.log, "The streaming server's script is missing: " + script + "\n");
        verify(f.dialog.visible);
        compare(f.dialog.text, errMessage);
        compare(f.dialog.detailedText, "The streaming server's script is missing: " + script);
        compare(fixtures.takeLog(), ["Streaming server: The streaming server's script is missing: " + script]);
        // The timer looks again without a word, as often as it runs.
        f.dialog.visible = false;
        for (var i = 0; i < 3; ++i) {
            verify(f.supervision.stayAliveTimer.running);
            f.supervision.stayAliveTimer.stop();
            f.supervision.stayAliveTimer.triggered();
        }
        compare(crashes(f).length, 1, "said once");
        verify(!f.dialog.visible);
        compare(f.server.startCalls.length, 0);
        // An update installs it and asks for a fast reload of the server that is not running.
        f.server.fastReload = true;
        f.server.missingFiles = [];
        f.supervision.stayAliveTimer.stop();
        f.supervision.stayAliveTimer.triggered();
        compare(f.server.startCalls.length, 1, "started once the script is there");
        compare(f.server.startCalls[0].arguments, [script]);
        verify(!f.server.fastReload, "the launch was the reload");
        verify(!f.supervision.stayAliveTimer.running);
        // Gone again (an update moved it away): said again.
        f.server.missingFiles = [script];
        f.server.emitFinished(1, 0);
        f.supervision.stayAliveTimer.stop();
        f.supervision.stayAliveTimer.triggered();
        compare(crashes(f).length, 3, "the exit and the missing script");
        compare(crashes(f)[2].args.log, "The streaming server's script is missing: " + script + "\n");
    }

    function test_missing_script_while_quitting() {
        var f = makeFixture();
        f.server.missingFiles = ["/opt/velmora app/server.js"];
        f.window.quitting = true;
        f.supervision.launchServer();
        compare(crashes(f).length, 0);
        verify(!f.dialog.visible);
        verify(!f.supervision.stayAliveTimer.running);
    }

    // ---- address ---------------------------------------------------------

    function test_address_announcements() {
        var f = makeFixture();
        f.server.addressReady("http://127.0.0.1:11470/\n");
        f.server.addressReady("http://127.0.0.1:11471/\n");
        compare(f.transport.serverAddress, "http://127.0.0.1:11471/\n");
        compare(f.transport.sentEvents.length, 2);
        compare(f.transport.sentEvents[1].ev, "server-address");
        compare(f.transport.sentEvents[1].args, "http://127.0.0.1:11471/\n");
        compare(f.transport.sentEvents[1].addressThen, "http://127.0.0.1:11471/\n",
                "serverAddress is set before the event goes out");
        compare(f.transport.queuedEvents.length, 0, "sent at once, not queued");
    }

    // ---- the error buffer's bytes ----------------------------------------

    function test_error_buffer_is_bytes() {
        var f = makeFixture();
        f.server.setErrBuffHex("41");
        verify(f.server.getErrBuff() instanceof ArrayBuffer, "a QByteArray reaches QML as an ArrayBuffer");
    }

    function test_error_buffer_decoding_data() {
        return [
            { tag: "ascii lines", hex: "6c696e6520310a6c696e6520320a", text: "line 1\nline 2\n" },
            { tag: "two-, three- and four-byte forms", hex: "c3a9e282acf09f8e96", text: "\u00e9\u20ac\ud83c\udf96" },
            { tag: "lone continuation byte", hex: "418042", text: "A\ufffdB" },
            { tag: "invalid lead byte", hex: "41ff42", text: "A\ufffdB" },
            { tag: "truncated sequence then ascii", hex: "e2824142", text: "\ufffdAB" },
            { tag: "truncated at the end", hex: "41f09f8e", text: "A\ufffd" },
            { tag: "overlong form", hex: "c0af", text: "\ufffd\ufffd" },
            { tag: "encoded surrogate", hex: "eda080", text: "\ufffd\ufffd\ufffd" },
            { tag: "above U+10FFFF", hex: "f4908080", text: "\ufffd\ufffd\ufffd\ufffd" },
            { tag: "empty", hex: "", text: "" },
        ];
    }

    function test_error_buffer_decoding(data) {
        var f = makeFixture();
        f.server.setErrBuffHex(data.hex);
        compare(Utf8.decode(f.server.getErrBuff()), data.text);
        f.server.errorThrown(5);
        compare(crashes(f)[0].args.log, data.text);
        compare(f.dialog.detailedText,
                "Velmora streaming server has thrown an error \nQProcess::ProcessError code: 5\n\n" + data.text);
    }

    function test_large_error_buffer() {
        // 200 lines of 299 two-byte characters and a newline: far more than
        // one call's argument limit, and sequences cross every chunk edge.
        var f = makeFixture();
        var line = "";
        for (var i = 0; i < 299; ++i) line += "c3a9";
        line += "0a";
        var hex = "";
        for (var j = 0; j < 200; ++j) hex += line;
        f.server.setErrBuffHex(hex);
        var text = Utf8.decode(f.server.getErrBuff());
        compare(text.length, 200 * 300);
        compare(text.substring(0, 3), "\u00e9\u00e9\u00e9");
        compare(text.charAt(299), "\n");
        compare(text.indexOf("\ufffd"), -1);
    }
}

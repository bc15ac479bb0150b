import QtQuick 2.7
import QtTest 1.2
import "qrc:/"
import "qrc:/transport.js" as Transport

TestCase {
    id: testCase
    name: "AppStateReporter"

    Component {
        id: fixtureComponent
        Item {
            property alias clipboard: clipboard
            property alias transport: transport
            property alias window: win
            property alias reporter: reporter

            QtObject {
                id: clipboard
                property string text: ""
            }
            QtObject {
                id: transport
                property var sent: []
                property var queued: []
                signal event(var ev, var args)
                function queueEvent(ev, args) { queued.push({ ev: ev, args: args }) }
                function send(ev, args) { Transport.send(transport, ev, args) }
                onEvent: sent.push({ ev: ev, args: args })
            }
            QtObject {
                id: win
                property bool visible: false
                property string platformName: "linux"
                property int shows: 0
                function show() { shows++; visible = true }
            }
            AppStateReporter {
                id: reporter
                clipboard: clipboard
                transport: transport
                window: win
            }
        }
    }

    function makeFixture() {
        var f = createTemporaryObject(fixtureComponent, testCase);
        verify(f !== null);
        return f;
    }

    function test_scheme_rule_data() {
        return [
            { tag: "magnet", text: "magnet:?xt=urn:btih:abc", value: "magnet:?xt=urn:btih:abc" },
            { tag: "http", text: "http://a.example/x", value: "http://a.example/x" },
            { tag: "https, several lines sent whole", text: "https://a.example/x\nsecond line\n", value: "https://a.example/x\nsecond line\n" },
            { tag: "file", text: "file:///home/u/a.mkv", value: "file:///home/u/a.mkv" },
            { tag: "velmora", text: "velmora:///detail/1", value: "velmora:///detail/1" },
            { tag: "ipfs", text: "ipfs:QmX", value: "ipfs:QmX" },
            { tag: "leading space", text: " https://a.example", value: undefined },
            { tag: "capital scheme", text: "HTTPS://a.example", value: undefined },
            { tag: "scheme outside the list", text: "ftp://a.example", value: undefined },
            { tag: "scheme without colon", text: "magnet?xt", value: undefined },
            { tag: "scheme later in the text", text: "see https://a.example", value: undefined },
            { tag: "longer scheme word", text: "httpx://a.example", value: undefined },
            { tag: "empty", text: "", value: undefined },
        ];
    }

    function test_scheme_rule(data) {
        var f = makeFixture();
        compare(f.reporter.clipboardValue(data.text), data.value);
        // The event carries the same value; no value leaves the member undefined.
        f.clipboard.text = data.text;
        f.reporter.appState = Qt.ApplicationActive;
        compare(f.transport.sent.length, 1);
        compare(f.transport.sent[0].ev, "app-state-changed");
        compare(f.transport.sent[0].args.state, Qt.ApplicationActive);
        verify(f.transport.sent[0].args.clipboard === data.value);
    }

    function test_every_change_sent_at_once() {
        var f = makeFixture();
        compare(f.reporter.appState, Qt.application.state, "bound to the application state");
        compare(f.transport.sent.length, 0, "nothing at start-up");
        // Begin with a state other than the current one, so that it is a change.
        var first = Qt.application.state === Qt.ApplicationSuspended ? Qt.ApplicationHidden : Qt.ApplicationSuspended;
        f.reporter.appState = first;
        f.clipboard.text = "velmora:///x";
        f.reporter.appState = Qt.ApplicationInactive;
        f.clipboard.text = "plain";
        f.reporter.appState = Qt.ApplicationActive;
        f.reporter.appState = Qt.ApplicationActive;  // no change, no event
        f.reporter.appState = Qt.ApplicationHidden;
        var states = f.transport.sent.map(function (e) { return e.args.state; });
        compare(states, [first, 2, 4, 1]);
        compare(f.transport.sent[1].args.clipboard, "velmora:///x", "the clipboard is read at each change");
        verify(f.transport.sent[2].args.clipboard === undefined);
        compare(f.transport.queued.length, 0, "never queued");
    }

    function test_reshow_data() {
        return [
            { tag: "osx, active, hidden: shown", platform: "osx", state: Qt.ApplicationActive, visible: false, shows: 1 },
            { tag: "osx, active, visible: left alone", platform: "osx", state: Qt.ApplicationActive, visible: true, shows: 0 },
            { tag: "osx, inactive, hidden: left alone", platform: "osx", state: Qt.ApplicationInactive, visible: false, shows: 0 },
            { tag: "linux, active, hidden: left alone", platform: "linux", state: Qt.ApplicationActive, visible: false, shows: 0 },
            { tag: "windows, active, hidden: left alone", platform: "windows", state: Qt.ApplicationActive, visible: false, shows: 0 },
        ];
    }

    function test_reshow(data) {
        var f = makeFixture();
        f.window.platformName = data.platform;
        f.window.visible = data.visible;
        // Start from a different state so that the assignment is a change.
        f.reporter.appState = data.state === Qt.ApplicationSuspended ? Qt.ApplicationHidden : Qt.ApplicationSuspended;
        f.reporter.appState = data.state;
        compare(f.window.shows, data.shows);
        compare(f.transport.sent.length, 2, "the event goes out on every platform");
    }
}

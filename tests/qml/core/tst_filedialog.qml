import QtQuick 2.7
import QtQuick.Dialogs 1.2
import QtTest 1.1
import "qrc:/transport.js" as Transport
import "qrc:/filedialog.js" as FileDialogRules

// The file-dialog bridge against the real dialog type: the settings each
// request leaves, and the answers sent back.
TestCase {
    name: "FileDialogBridge"
    when: windowShown

    FileDialog {
        id: dialog
        property var data
        title: "Please choose"
    }

    property var sent: []

    function shell() {
        return { fileDialog: dialog, transport: { send: function(ev, args) { sent.push([ev, args]); } } };
    }

    function defaults() {
        return { title: "Please choose", selectExisting: true, selectFolder: false, selectMultiple: false,
                 nameFilters: [], selectedNameFilter: "", data: null };
    }

    function withDefaults(changes) {
        var d = defaults();
        for (var k in changes)
            d[k] = changes[k];
        return d;
    }

    function fullRequest() {
        return { title: "Subtitles", selectExisting: false, selectFolder: false, selectMultiple: false,
                 nameFilters: ["Subtitles (*.srt *.vtt)", "All (*)"], selectedNameFilter: "All (*)",
                 data: { id: 7, kind: ["sub"] } };
    }

    // requests: "file-open" arguments in turn (undefined: no argument);
    // expected: the settings echoed after the last one; opened: whether the
    // last one opened the dialog.
    function test_requests_data() {
        return [
            { tag: "empty map: defaults", requests: [{}], expected: defaults(), opened: true },
            { tag: "only a title", requests: [{ title: "Open video" }],
              expected: withDefaults({ title: "Open video" }), opened: true },
            { tag: "multiple with data", requests: [{ selectMultiple: true, data: "req-3" }],
              expected: withDefaults({ selectMultiple: true, data: "req-3" }), opened: true },
            { tag: "all seven", requests: [fullRequest()], expected: fullRequest(), opened: true },
            { tag: "folder", requests: [{ selectFolder: true }], expected: withDefaults({ selectFolder: true }), opened: true },
            { tag: "no argument keeps the previous settings", requests: [{ title: "Kept", data: 5 }, undefined],
              expected: withDefaults({ title: "Kept", data: 5 }), opened: true },
            { tag: "null argument keeps the previous settings", requests: [{ title: "Kept" }, null],
              expected: withDefaults({ title: "Kept" }), opened: true },
            { tag: "a new request inherits nothing", requests: [fullRequest(), { title: "Second" }],
              expected: withDefaults({ title: "Second" }), opened: true },
            { tag: "a new request drops multiple and folder", requests: [{ selectMultiple: true }, { selectFolder: true }, { title: "Third" }],
              expected: withDefaults({ title: "Third" }), opened: true },
            { tag: "inherited keys do not count", requests: [Object.create({ title: "Proto" })],
              expected: defaults(), opened: true },
            { tag: "wrong type changes nothing", requests: [{ title: "Before" }, { title: "After", selectMultiple: "yes" }],
              expected: withDefaults({ title: "Before" }), opened: false },
            { tag: "filters not a list changes nothing", requests: [{ title: "Before" }, { nameFilters: "*.mkv" }],
              expected: withDefaults({ title: "Before" }), opened: false },
            { tag: "number changes nothing", requests: [{ title: "Before" }, 12],
              expected: withDefaults({ title: "Before" }), opened: false },
            { tag: "list changes nothing", requests: [{ title: "Before" }, ["title"]],
              expected: withDefaults({ title: "Before" }), opened: false },
            { tag: "wrong type with data", requests: [{ title: "Before", data: 1 }, { title: 7, data: { id: "r" } }],
              expected: withDefaults({ title: "Before", data: 1 }), opened: false, answerData: { id: "r" } },
        ];
    }

    function test_requests(row) {
        // A known starting point away from the defaults. (The dialog reports
        // a folder or multiple-file dialog as one for existing files, so one
        // setting cannot differ from the defaults in all three flags.)
        FileDialogRules.applyOptions(dialog, fullRequest());
        for (var i = 0; i < row.requests.length; ++i) {
            dialog.close();
            sent = [];
            Transport.dispatch("file-open", row.requests[i], shell());
        }
        compare(dialog.visible, row.opened, "opened");
        compare(FileDialogRules.rejectedAnswer(dialog), row.expected);
        // A refused request is answered at once: the dialog's settings, with
        // the request's own data.
        var answer = row.expected;
        answer.data = row.answerData === undefined ? null : row.answerData;
        compare(sent, row.opened ? [] : [["file-rejected", answer]]);
        Transport.dispatch("file-close", undefined, shell());
        compare(dialog.visible, false, "closed by file-close");
    }

    function test_answers_data() {
        var urls = ["file:///C:/Users/a/My%20Film.mkv", "http://x/a.mkv", "file:///D:/b.srt"];
        return [
            { tag: "windows", platform: "windows", urls: urls, files: ["C:\\Users\\a\\My Film.mkv", "D:\\b.srt"] },
            { tag: "linux", platform: "linux", urls: ["file:///home/a/x%20y.mkv", "file:///home/a/z.mkv"],
              files: ["/home/a/x y.mkv", "/home/a/z.mkv"] },
            { tag: "nothing local", platform: "linux", urls: ["https://x/y"], files: [] },
        ];
    }

    function test_answers(row) {
        // fileUrls is read-only on the real dialog; the answer only reads it.
        var fake = { title: "T", selectExisting: true, selectFolder: false, selectMultiple: true,
                     nameFilters: ["Video (*.mkv)"], selectedNameFilter: "Video (*.mkv)", data: { id: 2 },
                     fileUrls: row.urls };
        var answer = FileDialogRules.selectedAnswer(fake, row.platform);
        compare(answer.files, row.files);
        compare(answer.data, { id: 2 });
        compare(answer.nameFilters, ["Video (*.mkv)"]);
        var rejected = FileDialogRules.rejectedAnswer(fake);
        verify(!rejected.hasOwnProperty("files"), "a rejection has no files");
        compare(rejected.title, "T");
    }

    function test_answerIsPlainData() {
        // The answer crosses the web channel as JSON: the filters must be a
        // plain list even though the dialog holds a native string list.
        Transport.dispatch("file-open", { nameFilters: ["A (*.a)", "B (*.b)"], data: { k: [1, 2] } }, shell());
        dialog.close();
        var answer = FileDialogRules.selectedAnswer(dialog, "linux");
        compare(JSON.parse(JSON.stringify(answer)), {
            title: "Please choose", selectExisting: true, selectFolder: false, selectMultiple: false,
            nameFilters: ["A (*.a)", "B (*.b)"], selectedNameFilter: "", data: { k: [1, 2] }, files: []
        });
    }
}

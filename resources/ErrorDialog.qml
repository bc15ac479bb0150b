import QtQuick 2.7
import QtQuick.Dialogs 1.2
import "webui.js" as WebUi

// The shared error dialog. Whoever reports an error sets `text` and
// `detailedText` and makes it visible; a later error replaces the texts of an
// open dialog. The system's message box takes its texts when it is shown, so
// an open one is shown again once its reporter has set both.
MessageDialog {
    id: dialog
    title: "Velmora - Application Error"

    // What the user is shown also goes to the log, where a report can quote it.
    onVisibleChanged: if (visible) console.warn(title + ": " + text + "\n" + WebUi.logText(detailedText))

    property bool textsChangedWhileOpen: false

    function showLatestTexts() {
        if (!textsChangedWhileOpen)
            return;
        textsChangedWhileOpen = false;
        if (!visible)
            return;
        visible = false;
        visible = true;
    }

    function noteTextsChanged() {
        if (!visible)
            return;
        textsChangedWhileOpen = true;
        Qt.callLater(dialog.showLatestTexts);
    }

    onTextChanged: noteTextsChanged()
    onDetailedTextChanged: noteTextsChanged()
}

// The shared error dialog as the shell shows it: under QApplication the
// dialog is the system's message box (a QMessageBox here), which takes its
// texts when it is shown. What the box shows is read from the widget itself.
#include <QApplication>
#include <QMessageBox>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScopedPointer>
#include <QtTest>

namespace {

QMessageBox *shownBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// "text | details" of the box on screen, or "none".
QString shown()
{
    QMessageBox *box = shownBox();
    return box ? box->text() + QStringLiteral(" | ") + box->detailedText() : QStringLiteral("none");
}

} // namespace

class TestErrorDialog : public QObject {
    Q_OBJECT

    QQmlEngine engine;

    QObject *create()
    {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/ErrorDialog.qml")));
        QObject *dialog = component.create();
        if (!dialog)
            qWarning() << component.errorString();
        return dialog;
    }

    // As every reporter does: both texts, then visible.
    static void report(QObject *dialog, const QString &text, const QString &details)
    {
        dialog->setProperty("text", text);
        dialog->setProperty("detailedText", details);
        dialog->setProperty("visible", true);
    }

private slots:
    // Rows: errors reported in turn while the dialog stays open; the box
    // must show the last one's texts.
    void latestErrorShows_data()
    {
        QTest::addColumn<QStringList>("reports"); // text, details, text, details, ...
        const QString server = QStringLiteral("Error while starting streaming server.");
        const QString webUi = QStringLiteral("User Interface could not be loaded.");
        QTest::newRow("server exit 3, then 42") << QStringList{server, "code: 3", server, "code: 42"};
        QTest::newRow("server failure, then web UI failure")
            << QStringList{server, "code: 3", webUi, "initShellComm is not defined"};
        QTest::newRow("only the details change, three times")
            << QStringList{server, "code: 1", server, "code: 3", server, "code: 0"};
    }

    void latestErrorShows()
    {
        QFETCH(QStringList, reports);
        QScopedPointer<QObject> dialog(create());
        QVERIFY(dialog);
        report(dialog.data(), reports.at(0), reports.at(1));
        QTRY_COMPARE(shown(), reports.at(0) + " | " + reports.at(1));
        const QMessageBox *first = shownBox();
        QVERIFY(first);
        for (int i = 2; i < reports.size(); i += 2) {
            report(dialog.data(), reports.at(i), reports.at(i + 1));
            QTRY_COMPARE(shown(), reports.at(i) + " | " + reports.at(i + 1));
        }
        QCOMPARE(shownBox(), first); // the same dialog, not a second one
        QCOMPARE(dialog->property("visible").toBool(), true);
    }

    // Closed by the user, then a new error: shown with its texts; nothing is
    // shown again on its own after a close.
    void closedThenNewError()
    {
        QScopedPointer<QObject> dialog(create());
        QVERIFY(dialog);
        report(dialog.data(), "first", "a");
        QTRY_COMPARE(shown(), QStringLiteral("first | a"));
        dialog->setProperty("visible", false);
        QTRY_COMPARE(shown(), QStringLiteral("none"));
        dialog->setProperty("text", "changed while closed");
        QTest::qWait(200);
        QCOMPARE(shown(), QStringLiteral("none"));
        report(dialog.data(), "second", "b");
        QTRY_COMPARE(shown(), QStringLiteral("second | b"));
    }
};

QTEST_MAIN(TestErrorDialog)
#include "tst_errordialog.moc"

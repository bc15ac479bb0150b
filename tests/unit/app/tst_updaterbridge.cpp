// The document reaches the updater only through UpdaterBridge: script
// handlers of the updater's signals must run on the GUI thread even though
// the updater emits them on its own thread, and the schedule must be able to
// attach its script-side properties to the object it is given.
#include "autoupdater.h"
#include "updaterbridge.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QThread>
#include <QtTest>

// QML calls `record` directly, so the thread it notes is the one the script handler itself ran on.
// Both lists grow by one entry per call, so the same index in each describes the same call.
class ThreadProbe : public QObject {
    Q_OBJECT
public:
    QList<QThread *> threads;
    QStringList messages;
    Q_INVOKABLE void record(const QString &msg)
    {
        threads << QThread::currentThread();
        messages << msg;
    }
};

class TestUpdaterBridge : public QObject {
    Q_OBJECT
private slots:
    void handlersRunOnGuiThread()
    {
        QThread updaterThread;
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread; the test therefore deletes it itself at the end.
        auto *updater = new AutoUpdater();
        updater->moveToThread(&updaterThread);
        updaterThread.start();
        UpdaterBridge bridge(updater);
        ThreadProbe probe;

        QQmlEngine engine;
        // Both names must be in the context before `create()`, since the component's `onCompleted`
        // already uses them.
        engine.rootContext()->setContextProperty("autoUpdater", &bridge);
        engine.rootContext()->setContextProperty("probe", &probe);
        QQmlComponent component(&engine);
        component.setData(
            "            import QtQml 2.2\n"
            "            QtObject {\n"
            "                property bool attached: false\n"
            "                Component.onCompleted: {\n"
            "                    autoUpdater.error.connect(function (msg, err) { probe.record(msg); });\n"
            "                    autoUpdater.endpoint = function () { return \"x\"; };\n"
            "                    autoUpdater.onNotifClicked = function () {};\n"
            "                    attached = autoUpdater.endpoint() === \"x\"\n"
            "                        && typeof autoUpdater.onNotifClicked === \"function\";\n"
            "                    // Nothing listens on port 1: the check fails on the updater thread.\n"
            "                    autoUpdater.checkForUpdates(\"http://127.0.0.1:1/updater/check\", \"test\");\n"
            "                }\n"
            "            }\n",
            QUrl());
        // `onCompleted` runs inside `create()`, so `attached` can be read at once, while the
        // network error arrives later.
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        QVERIFY(root->property("attached").toBool());

        // The wait keeps this thread's event loop turning, which a call queued from the updater's
        // thread needs to be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(probe.messages.size(), 1, 10000);
        QVERIFY(probe.messages.first().startsWith("Network error on checkForUpdates "));
        QCOMPARE(probe.threads.first(), QThread::currentThread());

        // The thread has to be finished before the delete: an object may be destroyed from another
        // thread only when its own no longer handles events for it.
        updaterThread.quit();
        updaterThread.wait();
        delete updater;
    }
};

QTEST_MAIN(TestUpdaterBridge)
#include "tst_updaterbridge.moc"

/*
 * Brings opened files and forwarded starts together in one receivedMessage signal, and gives the
 * updater a thread of its own, whose end the destructor waits for.
 */
#include "mainapp.h"

#include "autoupdater.h"

#include <QDeadlineTimer>
#include <QFileOpenEvent>

MainApp::MainApp(int &argc, char **argv, bool secondariesAllowed, GuardOptions options, int timeoutMs)
    : SingleApplication(argc, argv, secondariesAllowed, options, timeoutMs)
{
    updater = std::make_unique<AutoUpdater>();
    // Allowed only while the updater has no parent; from here its queued slots run on
    // updaterThread.
    updater->moveToThread(&updaterThread);
    updaterThread.start(QThread::InheritPriority);
}

MainApp::~MainApp()
{
    // The updater must be destroyed after its thread has ended, and before the
    // guard's teardown in the base destructor.
    updaterThread.quit();
    updaterThread.wait(QDeadlineTimer(QDeadlineTimer::Forever));
    updater.reset();
}

bool MainApp::event(QEvent *e)
{
    if (e->type() == QEvent::FileOpen) {
        auto *fe = static_cast<QFileOpenEvent *>(e);
        // A file-open request carries a QUrl and instance 0, whereas processMessage passes on a
        // QString.
        emit receivedMessage(QVariant(int(0)), QVariant(fe->url()));
        return true;
    }
    return QApplication::event(e);
}

void MainApp::processMessage(uint instance, QByteArray msg)
{
    emit receivedMessage(QVariant(instance), QVariant(QString::fromUtf8(msg)));
}

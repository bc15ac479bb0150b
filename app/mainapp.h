#pragma once
#include "singleapplication.h"

#include <QThread>
#include <QVariant>
#include <memory>

class AutoUpdater;

// The application object. The guard (base class) decides during construction
// whether this process is the primary instance; the updater and its thread are
// created right after, in both roles.
//
// Threads: everything here runs on the GUI thread; `updater` lives on
// `updaterThread` from construction until destruction.
class MainApp : public SingleApplication {
    Q_OBJECT
public:
    MainApp(int &argc, char **argv, bool secondariesAllowed, GuardOptions options, int timeoutMs);
    ~MainApp() override;

    AutoUpdater *autoUpdater() const { return updater.get(); }

    bool event(QEvent *e) override;

signals:
    void receivedMessage(QVariant instanceID, QVariant message);

public slots:
    void processMessage(uint instance, QByteArray msg);

private:
    std::unique_ptr<AutoUpdater> updater;
    QThread updaterThread;
};

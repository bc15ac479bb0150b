#pragma once
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

class AutoUpdater;

// What the document sees as `autoUpdater`. The updater lives on its own
// thread, and QML runs a script handler of a signal on the thread that emits
// it, so the document must not connect to the updater directly. This object
// lives on the GUI thread: it re-emits the updater's signals through queued
// connections (in emission order) and passes the public slots straight on,
// which the updater already makes safe to call from the GUI thread.
// Being a C++ object, it also takes the script-side properties the update
// schedule attaches (`endpoint`, `onNotifClicked`).
class UpdaterBridge : public QObject {
    Q_OBJECT
public:
    explicit UpdaterBridge(AutoUpdater *updater, QObject *parent = nullptr);

signals:
    void performPing();
    void networkStatus(bool online);
    void error(QString msg, QVariant err);
    void checkFinished(QVariant check);
    void prepared(QVariantList preparedFiles, QVariant version);

public slots:
    bool isInstalled();
    bool isPackageManaged();
    void checkForUpdates(QString endpoint, QString userAgent);
    void updateFromVersionDesc(QUrl versionDesc, QByteArray signature);
    void abort();
    void setForceFullUpdate(bool force);
    bool moveFileToAppDir(QString path);
    int executeCmd(QString program, QStringList arguments, bool detached);

private:
    AutoUpdater *updater;
};

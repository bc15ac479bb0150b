/*
 * Relays between the document and the updater: five signals come back through queued connections,
 * while each slot calls the updater directly and returns what it returns. The updater is borrowed,
 * used without a null check and not deleted here, so it has to outlive every slot call.
 */
#include "updaterbridge.h"

#include "autoupdater.h"

UpdaterBridge::UpdaterBridge(AutoUpdater *u, QObject *parent) : QObject(parent), updater(u)
{
    // Forced rather than left to Qt's automatic choice, so a handler runs from this object's event
    // loop and not inside the updater's emit.
    const auto q = Qt::QueuedConnection;
    connect(updater, &AutoUpdater::performPing, this, &UpdaterBridge::performPing, q);
    connect(updater, &AutoUpdater::networkStatus, this, &UpdaterBridge::networkStatus, q);
    connect(updater, &AutoUpdater::error, this, &UpdaterBridge::error, q);
    connect(updater, &AutoUpdater::checkFinished, this, &UpdaterBridge::checkFinished, q);
    connect(updater, &AutoUpdater::prepared, this, &UpdaterBridge::prepared, q);
}

bool UpdaterBridge::isInstalled() { return updater->isInstalled(); }

bool UpdaterBridge::isPackageManaged() { return updater->isPackageManaged(); }

void UpdaterBridge::checkForUpdates(QString endpoint, QString userAgent)
{
    updater->checkForUpdates(endpoint, userAgent);
}

void UpdaterBridge::updateFromVersionDesc(QUrl versionDesc, QByteArray signature)
{
    updater->updateFromVersionDesc(versionDesc, signature);
}

void UpdaterBridge::abort() { updater->abort(); }

void UpdaterBridge::setForceFullUpdate(bool force) { updater->setForceFullUpdate(force); }

bool UpdaterBridge::moveFileToAppDir(QString path) { return updater->moveFileToAppDir(path); }

int UpdaterBridge::executeCmd(QString program, QStringList arguments, bool detached)
{
    return updater->executeCmd(program, arguments, detached);
}

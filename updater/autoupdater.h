#pragma once
#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <atomic>
#include <cstddef>

class QNetworkAccessManager;
class QNetworkReply;
class QProcessEnvironment;

#include "updateplan.h"

// The self-updater. One cycle: check request -> signed version descriptor ->
// downloads into a private directory of this run below the temporary
// directory -> `prepared`. Every failure ends the cycle with
// `error(msg, err)`; a cancelled transfer reports nothing. A descriptor that
// would take the shell back to an older version is refused (updatestate.h).
//
// Threads: the object is created on the GUI thread and then moved to its own
// updater thread before that thread starts.
// - checkForUpdates, updateFromVersionDesc, abort: callable from any thread;
//   they only post work to the updater thread.
// - isInstalled, isPackageManaged, setForceFullUpdate, moveFileToAppDir,
//   executeCmd: run on the caller's thread (the GUI thread) and touch no
//   transfer state.
// - every private slot, every transfer, file write and signal: updater thread.
// `inProgress` and `forceFullUpdate` are the only fields shared between
// threads; both are atomic.
class AutoUpdater : public QObject {
    Q_OBJECT
public:
    AutoUpdater();
    ~AutoUpdater() override;

    // RSASSA-PKCS1-v1_5 / SHA-256 over exactly `data` with the built-in key.
    // 0: valid; 1: invalid or OpenSSL failed (printed to stdout);
    // -1: an input is missing or empty, or no key is built in.
    // Any thread, once an AutoUpdater has been constructed (which loads the key).
    static int verifySignature(const unsigned char *data, std::size_t dataLength, const unsigned char *signature,
                               std::size_t signatureLength);

    // SHA-256 of the file's content, read in 8192-byte blocks. A file that
    // cannot be opened yields the digest of empty input. Any thread.
    static QByteArray fileSha256(const QString &path);

    // The installed-location rule of isInstalled() for a directory given in
    // native separators and an environment. Any thread.
    static bool isInstalledDir(const QString &nativeDir, const QProcessEnvironment &env);

    // The marker's name, in the executable's directory.
    static const char packageMarker[];

    // Test builds only: shorten the five-minute wait of a non-detached
    // executeCmd, and the time a transfer may go without receiving a byte.
    // Call before the updater is used.
    static void setCommandTimeoutForTests(int ms);
    static void setStallTimeoutForTests(int ms);

signals:
    void performPing();
    void networkStatus(bool online);
    void error(QString msg, QVariant err);
    void checkFinished(QVariant check);
    void prepared(QVariantList preparedFiles, QVariant version);

public slots:
    bool isInstalled();
    // Whether the package manager owns this copy: a file "package-managed"
    // that the package installs beside the executable. Such a copy never
    // updates itself. Caller's thread.
    bool isPackageManaged();
    void checkForUpdates(QString endpoint, QString userAgent);
    void updateFromVersionDesc(QUrl versionDesc, QByteArray signature);
    void abort();
    void setForceFullUpdate(bool force);
    bool moveFileToAppDir(QString path);
    int executeCmd(QString program, QStringList arguments, bool detached);

private slots:
    void abortPerform();
    void checkForUpdatesPerform(QString endpoint, QString userAgent);
    void checkForUpdatesFinished();
    void updateFromVersionDescPerform(QUrl versionDesc, QByteArray signature);
    void updateFromVersionDescFinished();
    void prepareUpdate(QJsonDocument versionDesc);
    void downloadFinished();
    void downloadReadyRead();
    void emitFatalError(QString message, QVariant detail);

private:
    void startNextDownload();
    void watchForStall(QNetworkReply *reply);
    // Whether a transfer may start; replaces a cycle that still runs.
    bool readyForTransfer();
    // Takes a finished transfer out of `slot`; with none there, reports the
    // internal error of `handler` and gives null.
    QNetworkReply *takeFinished(QNetworkReply *&slot, const char *slotName, const char *handler);
    // The download directory of this run, created (0700) on first use; empty,
    // with the reason in `error`, when it cannot be made.
    QString runDownloadDir(QString *error);
    // At the end of the run: the downloads go, except files handed over in
    // the last `prepared` (an installer may still be waiting to run).
    void removeRunDownloads();

    QNetworkAccessManager *networkManager;
    QJsonDocument versionDescDoc;
    QNetworkReply *currentCheck = nullptr;
    QNetworkReply *currentDownload = nullptr;
    QFile currentFile;
    QString currentFileName; // its path: a file opened from a descriptor keeps none
    qint64 currentReceived = 0; // bytes of the current download's body so far
    QList<PendingDownload> downloadQueue;
    QVariantList preparedFiles;
    QString downloadDir; // this run's, once created
    QStringList handedOver; // the files of the last `prepared`
    std::atomic<bool> forceFullUpdate{false};
    std::atomic<bool> inProgress{false};
};

#include "autoupdater.h"

#include "startdetached.h"
#include "updatecrypto.h"
#include "updaterlog.h"
#include "updatestate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

Q_LOGGING_CATEGORY(lcUpdater, "velmora.updater")

namespace {

int commandTimeoutMs = 300000;
// A transfer that receives nothing for this long is given up as timed out;
// without it a dead connection would hold the cycle, and the schedule behind
// it, until the shell restarts.
int stallTimeoutMs = 120000;

const char kStalledProperty[] = "velmoraStalled";
const char kRedirectedProperty[] = "velmoraRedirected";

// Messages name URLs; user names and passwords never go into them.
QString urlForMessage(const QUrl &url) { return url.toString(QUrl::RemoveUserInfo); }

QNetworkReply::NetworkError transferError(QNetworkReply *reply)
{
    const QNetworkReply::NetworkError e = reply->error();
    if (e == QNetworkReply::OperationCanceledError && reply->property(kStalledProperty).toBool())
        return QNetworkReply::TimeoutError;
    return e;
}

// Opens `path` in this run's private directory for a fresh download: a file
// left there by an earlier cycle is replaced, never written through, and the
// new one is created by us alone and never through a link. False, with the
// reason in `error`, when it cannot be opened.
bool openForDownload(QFile &file, const QString &path, QString *error)
{
#ifdef Q_OS_UNIX
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    if (::unlink(native.constData()) == 0 || errno == ENOENT)
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Unbuffered: every arrival goes to the file at once, never piles up here.
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file.errorString();
        return false;
    }
    return true;
#else
    QFile::remove(path);
    file.setFileName(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *error = file.errorString();
        return false;
    }
    return true;
#endif
}

} // namespace

AutoUpdater::AutoUpdater() : networkManager(new QNetworkAccessManager(this))
{
    // Follow redirects, but never from https to http.
    networkManager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // Before any updater thread runs, so that the key is read-only from then on.
    updatecrypto::loadUpdateKey();

    // Runs once the updater's thread has started (the call is queued to the
    // object and so follows it there). The network manager keeps timers of
    // that thread; it is released on that thread as it finishes, not later
    // from the GUI thread, where Qt cannot stop them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            connect(
                QThread::currentThread(), &QThread::finished, this,
                [this] {
                    abortPerform();
                    removeRunDownloads();
                    delete networkManager;
                    networkManager = nullptr;
                },
                Qt::DirectConnection);
        },
        Qt::QueuedConnection);
}

AutoUpdater::~AutoUpdater() = default;

void AutoUpdater::setCommandTimeoutForTests(int ms) { commandTimeoutMs = ms; }

void AutoUpdater::setStallTimeoutForTests(int ms) { stallTimeoutMs = ms; }

// ---- posting slots (caller's thread) ----

void AutoUpdater::checkForUpdates(QString endpoint, QString userAgent)
{
    if (inProgress.exchange(true))
        return;
    QMetaObject::invokeMethod(this, "checkForUpdatesPerform", Qt::QueuedConnection, Q_ARG(QString, endpoint),
                              Q_ARG(QString, userAgent));
}

void AutoUpdater::updateFromVersionDesc(QUrl versionDesc, QByteArray signature)
{
    if (inProgress.exchange(true))
        return;
    QMetaObject::invokeMethod(this, "updateFromVersionDescPerform", Qt::QueuedConnection, Q_ARG(QUrl, versionDesc),
                              Q_ARG(QByteArray, signature));
}

void AutoUpdater::abort() { QMetaObject::invokeMethod(this, "abortPerform", Qt::QueuedConnection); }

// ---- cycle (updater thread) ----

void AutoUpdater::emitFatalError(QString message, QVariant detail)
{
    QMetaObject::invokeMethod(this, "abortPerform", Qt::QueuedConnection);
    emit error(message, detail);
}

void AutoUpdater::abortPerform()
{
    // abort() completes a transfer at once: its handler runs inside the call,
    // clears the pointer and, the transfer being cancelled, reports nothing.
    if (currentCheck)
        currentCheck->abort();
    if (currentDownload)
        currentDownload->abort();
    // A transfer that had already finished does not call back again.
    for (QNetworkReply **r : {&currentCheck, &currentDownload}) {
        if (*r) {
            (*r)->disconnect(this);
            (*r)->deleteLater();
            *r = nullptr;
        }
    }
    versionDescDoc = QJsonDocument();
    downloadQueue.clear();
    preparedFiles.clear();
    currentFile.close();
    inProgress = false;
}

void AutoUpdater::watchForStall(QNetworkReply *reply)
{
    if (stallTimeoutMs <= 0)
        return;
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    timer->setInterval(stallTimeoutMs);
    connect(reply, &QNetworkReply::downloadProgress, timer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    connect(timer, &QTimer::timeout, reply, [reply] {
        reply->setProperty(kStalledProperty, true);
        reply->abort();
    });
    timer->start();
}

bool AutoUpdater::readyForTransfer()
{
    if (!networkManager)
        return false; // the thread has ended
    // A request accepted while the previous cycle still runs (possible after
    // abort() on an idle updater, which clears the flag) replaces that cycle;
    // two transfers must never share one pointer.
    if (currentCheck || currentDownload) {
        const bool keep = inProgress;
        abortPerform();
        inProgress = keep;
    }
    return true;
}

void AutoUpdater::checkForUpdatesPerform(QString endpoint, QString userAgent)
{
    if (!readyForTransfer())
        return;

    const QString appDir = QCoreApplication::applicationDirPath();
    const QByteArray serverDigest = fileSha256(appDir + QDir::separator() + QStringLiteral("server.js"));
    const QByteArray asarDigest = fileSha256(appDir + QDir::separator() + QStringLiteral("velmora.asar"));

    QUrl url(endpoint, QUrl::TolerantMode);
    QUrlQuery query(url);
    query.addQueryItem(QStringLiteral("serverSum"), QString::fromLatin1(serverDigest.toHex()));
    query.addQueryItem(QStringLiteral("asarSum"), QString::fromLatin1(asarDigest.toHex()));
    query.addQueryItem(QStringLiteral("shellVersion"), QCoreApplication::applicationVersion());
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    qCDebug(lcUpdater) << "checking" << urlForMessage(url);
    currentCheck = networkManager->get(request);
    watchForStall(currentCheck);
    connect(currentCheck, &QNetworkReply::finished, this, &AutoUpdater::checkForUpdatesFinished);
}

QNetworkReply *AutoUpdater::takeFinished(QNetworkReply *&slot, const char *slotName, const char *handler)
{
    QNetworkReply *reply = slot;
    if (!reply) {
        emitFatalError(
            QStringLiteral("internal error - %1 NULL on %2").arg(QLatin1String(slotName), QLatin1String(handler)),
            QVariant());
        return nullptr;
    }
    reply->deleteLater();
    slot = nullptr;
    return reply;
}

void AutoUpdater::checkForUpdatesFinished()
{
    QNetworkReply *reply = takeFinished(currentCheck, "currentCheck", "checkForUpdatesFinished");
    if (!reply)
        return;

    const QNetworkReply::NetworkError err = transferError(reply);
    if (err == QNetworkReply::NoError) {
        const updateplan::CheckOutcome outcome = updateplan::interpretCheckAnswer(reply->readAll());
        emit checkFinished(outcome.answer);
        switch (outcome.kind) {
        case updateplan::CheckOutcome::Failed:
            emitFatalError(outcome.message, QVariant());
            return;
        case updateplan::CheckOutcome::UpToDate:
            inProgress = false;
            return;
        case updateplan::CheckOutcome::FetchDescriptor:
            // The answer is not signed: over plain http anyone on the way could
            // name a descriptor of their choosing (an old one, validly signed).
            if (!updateplan::descriptorUrlAllowed(outcome.descriptorUrl, reply->request().url())) {
                emitFatalError(QStringLiteral("Refusing update descriptor URL ") + urlForMessage(outcome.descriptorUrl)
                                   + QStringLiteral(": neither https nor the check endpoint's origin"),
                               QVariant());
                return;
            }
            updateFromVersionDescPerform(outcome.descriptorUrl, outcome.signature);
            return;
        }
    } else if (err != QNetworkReply::OperationCanceledError) {
        emitFatalError(QStringLiteral("Network error on checkForUpdates ") + urlForMessage(reply->url()), int(err));
    }
}

void AutoUpdater::updateFromVersionDescPerform(QUrl versionDesc, QByteArray signature)
{
    if (!readyForTransfer())
        return;
    qCDebug(lcUpdater) << "fetching version descriptor" << urlForMessage(versionDesc);
    currentCheck = networkManager->get(QNetworkRequest(versionDesc));
    currentCheck->setProperty("signature", signature);
    watchForStall(currentCheck);
    connect(currentCheck, &QNetworkReply::finished, this, &AutoUpdater::updateFromVersionDescFinished);
}

void AutoUpdater::updateFromVersionDescFinished()
{
    QNetworkReply *reply = takeFinished(currentCheck, "currentCheck", "updateFromVersionDescFinished");
    if (!reply)
        return;

    const QNetworkReply::NetworkError err = transferError(reply);
    if (err == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        const QByteArray signature = reply->property("signature").toByteArray();
        // The signature covers the exact bytes served, before any parsing.
        if (verifySignature(reinterpret_cast<const unsigned char *>(body.constData()), std::size_t(body.size()),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            std::size_t(signature.size()))
            != 0) {
            emitFatalError(QStringLiteral("Unable to verify update signature"), QVariant());
            return;
        }
        QString unreadable;
        const QJsonDocument doc = updateplan::parseDescriptor(body, &unreadable);
        if (!unreadable.isEmpty()) {
            emitFatalError(unreadable, QVariant());
            return;
        }
        prepareUpdate(doc);
    } else if (err != QNetworkReply::OperationCanceledError) {
        emitFatalError(QStringLiteral("Network error on updateFromVersionDesc ") + urlForMessage(reply->url()),
                       int(err));
    }
}

void AutoUpdater::prepareUpdate(QJsonDocument versionDesc)
{
    versionDescDoc = versionDesc;
    const updateplan::DownloadPlan plan = updateplan::planDownloads(
        versionDesc, QCoreApplication::applicationVersion(), forceFullUpdate, updateplan::platformFullUpdateKeys());
    if (!plan.error.isEmpty()) {
        emitFatalError(plan.error, QVariant());
        return;
    }
    QString lastApplied, unreadable;
    if (!updatestate::readLastApplied(&lastApplied, &unreadable)) {
        emitFatalError(QStringLiteral("Unable to read the last applied version: ") + unreadable, QVariant());
        return;
    }
    const QString refusal =
        updateplan::goingBackRefusal(versionDesc, plan.full, QCoreApplication::applicationVersion(), lastApplied);
    if (!refusal.isEmpty()) {
        emitFatalError(refusal, QVariant());
        return;
    }
    downloadQueue = plan.files;
    startNextDownload();
}

QString AutoUpdater::runDownloadDir(QString *error)
{
    if (!downloadDir.isEmpty())
        return downloadDir;
    // QDir::tempPath() is empty when TMPDIR names a missing directory: the
    // files would land in the file-system root instead.
    const QString tempDir = QDir::tempPath();
    if (tempDir.isEmpty() || !QFileInfo(tempDir).isDir()) {
        *error = QStringLiteral("no temporary directory");
        return QString();
    }
    // The temporary directory may be shared with other users: whatever lies
    // there under a fixed name is theirs to plant. The downloads go to a
    // directory that only this run creates and only this user may enter.
#ifdef Q_OS_UNIX
    QByteArray pattern = QFile::encodeName(tempDir + QStringLiteral("/velmora-update-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        *error = QStringLiteral("cannot create a download directory in ") + tempDir + QStringLiteral(": ")
            + QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    downloadDir = QFile::decodeName(pattern);
#else
    QTemporaryDir dir(tempDir + QStringLiteral("/velmora-update-XXXXXX"));
    if (!dir.isValid()) {
        *error = QStringLiteral("cannot create a download directory in ") + tempDir + QStringLiteral(": ")
            + dir.errorString();
        return QString();
    }
    dir.setAutoRemove(false);
    downloadDir = QDir::toNativeSeparators(dir.path());
#endif
    return downloadDir;
}

void AutoUpdater::removeRunDownloads()
{
    if (downloadDir.isEmpty())
        return;
    QDir dir(downloadDir);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QString path = downloadDir + QDir::separator() + name;
        if (!handedOver.contains(path))
            dir.remove(name);
    }
    dir.rmdir(downloadDir); // only once it is empty
}

void AutoUpdater::startNextDownload()
{
    for (;;) {
        if (downloadQueue.isEmpty()) {
            // Recorded before the files are handed over, so no later
            // descriptor can go below what is about to be installed.
            if (!preparedFiles.isEmpty()) {
                QString failure;
                const QString version = versionDescDoc.object().value(QLatin1String("version")).toString();
                if (!updatestate::recordApplied(version, &failure)) {
                    emitFatalError(QStringLiteral("Unable to record the update's version: ") + failure, QVariant());
                    return;
                }
            }
            inProgress = false;
            handedOver = QVariant(preparedFiles).toStringList();
            emit prepared(preparedFiles, versionDescDoc.object().toVariantMap());
            return;
        }
        const PendingDownload next = downloadQueue.takeFirst();
        const QString name = updateplan::storedFileName(next.url);
        QString failure;
        const QString dir = runDownloadDir(&failure);
        if (dir.isEmpty()) {
            emitFatalError(QStringLiteral("error opening file ") + name + QStringLiteral(" for download: ") + failure,
                           QVariant());
            return;
        }
        const QString path = dir + QDir::separator() + name;

        // Only this run writes here: a file of the right digest is one an
        // earlier cycle downloaded.
        if (QFileInfo(path).isFile() && fileSha256(path) == next.checksum) {
            preparedFiles.append(path);
            continue;
        }
        currentFileName = path;
        currentReceived = 0;
        if (!openForDownload(currentFile, path, &failure)) {
            emitFatalError(QStringLiteral("error opening file ") + path + QStringLiteral(" for download: ") + failure,
                           QVariant());
            return;
        }
        qCDebug(lcUpdater) << "downloading" << urlForMessage(next.url) << "to" << path;
        currentDownload = networkManager->get(QNetworkRequest(next.url));
        currentDownload->setProperty("checksum", next.checksum);
        watchForStall(currentDownload);
        QNetworkReply *reply = currentDownload;
        connect(reply, &QNetworkReply::redirected, reply, [reply] { reply->setProperty(kRedirectedProperty, true); });
        connect(reply, &QNetworkReply::readyRead, this, &AutoUpdater::downloadReadyRead);
        connect(reply, &QNetworkReply::finished, this, &AutoUpdater::downloadFinished);
        return;
    }
}

void AutoUpdater::downloadReadyRead()
{
    if (!currentDownload || !currentFile.isOpen())
        return;
    const QByteArray chunk = currentDownload->readAll();
    currentReceived += chunk.size();
    // A short or failed write shows as a checksum mismatch at the end.
    currentFile.write(chunk);
}

void AutoUpdater::downloadFinished()
{
    downloadReadyRead(); // what arrived with the end
    currentFile.close();
    QNetworkReply *reply = takeFinished(currentDownload, "currentDownload", "downloadFinished");
    if (!reply)
        return;

    QNetworkReply::NetworkError err = transferError(reply);
    // A connection cut in the middle of the body can end without an error:
    // a body shorter than announced is a failed transfer, not a bad file.
    // (An encoded body announces its encoded length; the digest judges it.)
    const qint64 announced =
        updateplan::announcedLength(reply->rawHeader("Content-Length"), reply->rawHeader("Transfer-Encoding"),
                                    reply->property(kRedirectedProperty).toBool());
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (err == QNetworkReply::NoError && announced >= 0 && (encoding.isEmpty() || encoding == "identity")
        && announced != currentReceived)
        err = QNetworkReply::RemoteHostClosedError;
    if (err == QNetworkReply::NoError) {
        const QString name = currentFileName;
        if (fileSha256(name) == reply->property("checksum").toByteArray()) {
            preparedFiles.append(name);
            startNextDownload();
        } else {
            emitFatalError(QStringLiteral("Unable to verify checksum for file ") + name, QVariant());
        }
    } else if (err != QNetworkReply::OperationCanceledError) {
        emitFatalError(QStringLiteral("Network error on downloadFinished ") + urlForMessage(reply->url()), int(err));
    }
}

// ---- routines ----

int AutoUpdater::verifySignature(const unsigned char *data, std::size_t dataLength, const unsigned char *signature,
                                 std::size_t signatureLength)
{
    return updatecrypto::verifySignature(data, dataLength, signature, signatureLength);
}

QByteArray AutoUpdater::fileSha256(const QString &path) { return updatecrypto::fileSha256(path); }

// ---- installation helpers (caller's thread) ----

bool AutoUpdater::isInstalledDir(const QString &dir, const QProcessEnvironment &env)
{
    for (const char *var : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
        const QString name = QString::fromLatin1(var);
        if (env.contains(name) && dir.startsWith(env.value(name), Qt::CaseSensitive))
            return true;
    }
    if (dir.contains(QLatin1String("/Applications")) && dir.contains(QLatin1String(".app")))
        return true;
    return dir.startsWith(QLatin1String("/tmp/.mount_"));
}

bool AutoUpdater::isInstalled()
{
    return isInstalledDir(QDir::toNativeSeparators(QCoreApplication::applicationDirPath()),
                          QProcessEnvironment::systemEnvironment());
}

const char AutoUpdater::packageMarker[] = "package-managed";

bool AutoUpdater::isPackageManaged()
{
    return QFileInfo::exists(QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(packageMarker));
}

void AutoUpdater::setForceFullUpdate(bool force) { forceFullUpdate = force; }

bool AutoUpdater::moveFileToAppDir(QString path)
{
    const QFileInfo source(path);
    if (!source.exists())
        return false;
    const QString destination = QCoreApplication::applicationDirPath() + QDir::separator() + source.fileName();
    // Removing the destination would otherwise delete the very file to move.
    if (source.canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
        return true;
    if (QFileInfo::exists(destination) && !QFile::remove(destination))
        return false;
    return QDir().rename(path, destination);
}

int AutoUpdater::executeCmd(QString program, QStringList arguments, bool detached)
{
    if (detached) {
        // Not QProcess::startDetached: its child allocates before exec (startdetached.h).
        const QString path = QDir::isAbsolutePath(program) ? program : QStandardPaths::findExecutable(program);
        // A failed start is reported only through the result, like any other.
        const spawn::Started started = spawn::startDetached(path.isEmpty() ? program : path, arguments);
        spawn::reap(started.pid);
        return -1;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    // Nothing is ever written to the child: let a reader of its input see the end.
    process.closeWriteChannel();
    if (!process.waitForFinished(commandTimeoutMs)) {
        if (process.state() != QProcess::NotRunning) {
            process.kill(); // over the limit
            process.waitForFinished(5000);
        }
        return -1;
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return -1; // killed by a signal: no exit code to report
    return process.exitCode();
}

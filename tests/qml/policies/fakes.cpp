/*
 * Records what the policy components ask of a process and an updater, and answers with results the
 * test has set. A call is appended to a variant list and then announced with recorded(), the
 * notify signal of those list properties, so a waiting test sees it. Process signals go the other
 * way, raised by the test through the emit methods. Fixtures keeps the updaters and temporary
 * directories alive for as long as it lives itself. The log recorder is shared by the whole
 * process, because Qt has a single message handler.
 */
#include "fakes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QProcessEnvironment>
#include <QQmlEngine>

namespace {
QtMessageHandler previousHandler = nullptr;
bool recording = false;
QStringList recordedLog;

void recordingHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (recording)
        recordedLog.append(msg);
    if (previousHandler)
        previousHandler(type, context, msg);
}
} // namespace

FakeProcess::FakeProcess(QObject *parent) : QProcess(parent) {}

void FakeProcess::start(const QString &program, const QVariantList &arguments, const QString &mPattern)
{
    QVariantMap call;
    call.insert("program", program);
    call.insert("arguments", arguments);
    call.insert("pattern", mPattern);
    m_startCalls.append(call);
    emit recorded();
}

void FakeProcess::emitStarted()
{
    // QProcess::started is a private signal; going through the meta-object
    // emits the very signal the production object emits.
    QMetaObject::invokeMethod(this, "started", Qt::DirectConnection);
}

// Only the signal carries these values; the QProcess's own exitCode() and exitStatus() are
// unaffected, since nothing ran.
void FakeProcess::emitFinished(int exitCode, int exitStatus)
{
    emit finished(exitCode, static_cast<QProcess::ExitStatus>(exitStatus));
}

void FakeUpdater::record(const QVariantList &call)
{
    // The QVariant wrapper keeps the call as one entry. Appending the bare list would splice its
    // elements in, so checkForUpdates would add three loose entries.
    m_calls.append(QVariant(call));
    emit recorded();
}

QVariantList FakeUpdater::callsNamed(const QString &name) const
{
    QVariantList out;
    for (const QVariant &c : m_calls)
        if (c.toList().value(0).toString() == name)
            out.append(c);
    return out;
}

bool FakeUpdater::isInstalled()
{
    record({"isInstalled"});
    return m_installed;
}

void FakeUpdater::setForceFullUpdate(bool force) { record({"setForceFullUpdate", force}); }
void FakeUpdater::abort() { record({"abort"}); }

void FakeUpdater::checkForUpdates(const QString &endpoint, const QString &userAgent)
{
    record({"checkForUpdates", endpoint, userAgent});
}

bool FakeUpdater::moveFileToAppDir(const QString &path)
{
    record({"moveFileToAppDir", path});
    return !m_failingMoves.contains(path);
}

int FakeUpdater::executeCmd(const QString &program, const QStringList &arguments, bool detached)
{
    record({"executeCmd", program, arguments, detached});
    if (!m_runCommands)
        return detached ? -1 : m_commandStatus;

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = m_commandEnvironment.cbegin(); it != m_commandEnvironment.cend(); ++it)
        env.insert(it.key(), it.value().toString());
    child.setProcessEnvironment(env);
    if (!m_commandWorkingDirectory.isEmpty())
        child.setWorkingDirectory(m_commandWorkingDirectory);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(program, arguments);
    // A program that fails to start also ends up here. The second wait lets the killed child go
    // before the QProcess is destroyed.
    if (!child.waitForFinished(30000)) {
        child.kill();
        child.waitForFinished(1000);
        return -1;
    }
    if (child.exitStatus() != QProcess::NormalExit)
        return -1;
    // A detached command was waited for all the same, but reports -1 as in the branch that runs
    // nothing.
    return detached ? -1 : child.exitCode();
}

QObject *Fixtures::newUpdater() { return new FakeUpdater(this); }

QString Fixtures::newTempDir()
{
    auto dir = std::make_unique<QTemporaryDir>();
    if (!dir->isValid())
        return QString();
    // Read before the move, which leaves dir null. The directory is deleted with its
    // QTemporaryDir, so m_dirs has to hold it.
    const QString path = dir->path();
    m_dirs.push_back(std::move(dir));
    return path;
}

bool Fixtures::writeFile(const QString &path, const QString &content, bool executable)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content.toUtf8());
    f.close();
    if (executable)
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

// An empty result means an empty file or one that cannot be opened; exists() helps tell them
// apart.
QString Fixtures::readFile(const QString &path) const
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

bool Fixtures::exists(const QString &path) const { return QFileInfo::exists(path); }

bool Fixtures::isExecutable(const QString &path) const
{
    QFileInfo fi(path);
    return fi.exists() && fi.isExecutable();
}

QStringList Fixtures::entries(const QString &dir) const
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool Fixtures::makeDir(const QString &path) const { return QDir().mkpath(path); }

void Fixtures::recordLog()
{
    recordedLog.clear();
    recording = true;
    // The static initializer runs once per process. Installing a second time would make
    // previousHandler point at recordingHandler itself, and each message would then recurse
    // without end.
    static const bool installed = [] {
        previousHandler = qInstallMessageHandler(recordingHandler);
        return true;
    }();
    Q_UNUSED(installed);
}

QStringList Fixtures::takeLog()
{
    recording = false;
    QStringList out;
    // The swap also empties the shared list. The handler stays installed and just forwards until
    // the next recordLog().
    out.swap(recordedLog);
    return out;
}

void Fixtures::openUrl(const QUrl &url)
{
    m_openedUrls.append(url.toString());
    emit urlOpened();
}

#pragma once
// Stand-ins for the native objects the policy components drive. They record
// what was asked of them and let a test raise their signals.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <vector>

// A QProcess, so that `finished` carries a real QProcess::ExitStatus as the
// production Process does; start() is replaced by a recorder and never runs
// anything.
class FakeProcess : public QProcess {
    Q_OBJECT
    Q_PROPERTY(QVariantList startCalls READ startCalls NOTIFY recorded)
    // Paths isFile() denies; every other path is taken as present.
    Q_PROPERTY(QStringList missingFiles MEMBER m_missingFiles)
public:
    explicit FakeProcess(QObject *parent = nullptr);

    QVariantList startCalls() const { return m_startCalls; }

    Q_INVOKABLE void start(const QString &program, const QVariantList &arguments, const QString &mPattern);
    Q_INVOKABLE QByteArray getErrBuff() const { return m_errBuff; }
    Q_INVOKABLE bool isFile(const QString &path) const { return !m_missingFiles.contains(path); }

    // Test side.
    Q_INVOKABLE void setErrBuffHex(const QString &hex) { m_errBuff = QByteArray::fromHex(hex.toLatin1()); }
    Q_INVOKABLE void emitStarted();
    Q_INVOKABLE void emitFinished(int exitCode, int exitStatus);

signals:
    void addressReady(QString address);
    void errorThrown(int error);
    void recorded();

private:
    QVariantList m_startCalls;
    QByteArray m_errBuff;
    QStringList m_missingFiles;
};

// The updater's interface as the schedule uses it. Created in C++ (never by
// QML) so that, like the real context property, it accepts the script-side
// properties the schedule attaches.
class FakeUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool installed MEMBER m_installed NOTIFY recorded)
    Q_PROPERTY(bool packageManaged MEMBER m_packageManaged NOTIFY recorded)
    Q_PROPERTY(QVariantList calls READ calls NOTIFY recorded)
    Q_PROPERTY(QStringList failingMoves MEMBER m_failingMoves NOTIFY recorded)
    Q_PROPERTY(int commandStatus MEMBER m_commandStatus NOTIFY recorded)
    // When set, executeCmd really runs the command (always waiting, so the test
    // sees its effects) with these extra environment entries.
    Q_PROPERTY(bool runCommands MEMBER m_runCommands NOTIFY recorded)
    Q_PROPERTY(QVariantMap commandEnvironment MEMBER m_commandEnvironment NOTIFY recorded)
    Q_PROPERTY(QString commandWorkingDirectory MEMBER m_commandWorkingDirectory NOTIFY recorded)
public:
    using QObject::QObject;
    QVariantList calls() const { return m_calls; }

    Q_INVOKABLE QVariantList callsNamed(const QString &name) const;
    Q_INVOKABLE void clearCalls()
    {
        m_calls.clear();
        emit recorded();
    }

public slots:
    bool isInstalled();
    // A query, not recorded: the existing call lists stay as they are.
    bool isPackageManaged() { return m_packageManaged; }
    void setForceFullUpdate(bool force);
    void abort();
    void checkForUpdates(const QString &endpoint, const QString &userAgent);
    bool moveFileToAppDir(const QString &path);
    int executeCmd(const QString &program, const QStringList &arguments, bool detached);

signals:
    void checkFinished(QVariant check);
    void error(QString msg, QVariant err);
    void prepared(QVariantList preparedFiles, QVariant version);
    void recorded();

private:
    void record(const QVariantList &call);
    bool m_installed = false;
    bool m_packageManaged = false;
    QVariantList m_calls;
    QStringList m_failingMoves;
    int m_commandStatus = 0;
    bool m_runCommands = false;
    QVariantMap m_commandEnvironment;
    QString m_commandWorkingDirectory;
};

// Context property `fixtures`: fresh fakes and a little file-system help.
class Fixtures : public QObject {
    Q_OBJECT
    // URLs handed to the desktop's handler (Qt.openUrlExternally) for "file".
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY urlOpened)
public:
    using QObject::QObject;
    QStringList openedUrls() const { return m_openedUrls; }
    Q_INVOKABLE void clearOpenedUrls() { m_openedUrls.clear(); }
    Q_INVOKABLE QObject *newUpdater();
    Q_INVOKABLE QString newTempDir();
    Q_INVOKABLE bool writeFile(const QString &path, const QString &content, bool executable);
    Q_INVOKABLE QString readFile(const QString &path) const;
    Q_INVOKABLE bool exists(const QString &path) const;
    Q_INVOKABLE bool isExecutable(const QString &path) const;
    Q_INVOKABLE QStringList entries(const QString &dir) const;
    Q_INVOKABLE bool makeDir(const QString &path) const;

    // Messages of every level (console.debug included, which TestCase's
    // ignoreWarning cannot see) from now on, until takeLog().
    Q_INVOKABLE void recordLog();
    Q_INVOKABLE QStringList takeLog();

public slots:
    void openUrl(const QUrl &url);

signals:
    void urlOpened();

private:
    std::vector<std::unique_ptr<QTemporaryDir>> m_dirs;
    QStringList m_openedUrls;
};

// Real starts of a small program linked against the guard: roles, numbering,
// hand-over after a normal end and after SIGKILL, a half-written block, and
// many starts at once.
#include "guardblock.h"
#include "guardplatform.h"
#include "guardprotocol.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QSharedMemory>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr int kWaitMs = 30000;

QSet<QString> &keysSeen()
{
    static QSet<QString> keys;
    return keys;
}

class Probe {
public:
    explicit Probe(const QString &app, const QStringList &args = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GUARD_PROBE_APP"), app);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        proc.setProcessEnvironment(env);
        timer.start();
        proc.start(QStringLiteral(GUARD_PROBE), args);
    }
    ~Probe()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(kWaitMs);
        }
    }

    // The next stdout line starting with `prefix`; empty on timeout or exit.
    QByteArray line(const QByteArray &prefix)
    {
        QDeadlineTimer deadline(kWaitMs);
        for (;;) {
            while (proc.canReadLine()) {
                const QByteArray l = proc.readLine().trimmed();
                if (l.startsWith(prefix))
                    return l;
                other << l;
            }
            if (deadline.hasExpired())
                return {};
            if (!proc.waitForReadyRead(int(deadline.remainingTime())) && !proc.canReadLine())
                return {};
        }
    }
    // Reads "role ..." once; fills role, id and key.
    bool started()
    {
        const QList<QByteArray> f = line("role ").split(' ');
        if (f.size() != 4)
            return false;
        role = f[1];
        id = f[2].toUInt();
        key = QString::fromLatin1(f[3]);
        keysSeen().insert(key);
        startMs = timer.elapsed();
        return true;
    }
    // For failure messages: how the probe ended and what it said on stderr.
    QByteArray diag()
    {
        return "state " + QByteArray::number(proc.state()) + " exit " + QByteArray::number(proc.exitCode()) + " status "
            + QByteArray::number(proc.exitStatus()) + " stderr: " + proc.readAllStandardError();
    }
    bool endNormally()
    {
        proc.closeWriteChannel();
        return proc.waitForFinished(kWaitMs) && proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
    }
    // Waits until `want` has arrived from `id`; deliveries of all senders are
    // collected on the way, joined per sender (boundaries are not kept).
    bool receives(uint id, const QByteArray &want)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (got.value(id).size() < want.size()) {
            const QList<QByteArray> f = line("msg ").split(' ');
            if (f.size() != 3 || deadline.hasExpired())
                return false;
            got[f[1].toUInt()] += QByteArray::fromHex(f[2]);
        }
        return got.value(id) == want;
    }

    QProcess proc;
    QElapsedTimer timer;
    QList<QByteArray> other;
    QHash<uint, QByteArray> got;
    QByteArray role;
    uint id = 0;
    QString key;
    qint64 startMs = -1;
};

// The key a probe started under `app` derives from its own path.
QString probeKey(const QString &app)
{
    guard::KeyInputs in{app,
                        "Velmora guard tests",
                        "probe.example",
                        "1.0",
                        QFileInfo(QStringLiteral(GUARD_PROBE)).canonicalFilePath(),
                        guard::currentUserName(),
                        true,
                        false,
                        false};
    return guard::deriveGuardKey(in);
}

QString uniqueApp() { return QStringLiteral("guard-test-") + QUuid::createUuid().toString(QUuid::Id128); }

} // namespace

class TestGuardProcesses : public QObject {
    Q_OBJECT
private slots:
    // The start lock files stay by design; a test run removes its own.
    void cleanupTestCase()
    {
        for (const QString &key : qAsConst(keysSeen()))
            QFile::remove(QDir::tempPath() + QLatin1Char('/') + key + QLatin1String(".lock"));
    }
    void numberingAndHandOver();
    void killedPrimaryDoesNotBlock();
    void halfWrittenBlockIsResetAfterFiveSeconds();
    void unansweredPrimary();
    void unusedForeignBlockIsReplaced();
    void announcements_data();
    void announcements();
    void tenStartsAtOnce();
};

void TestGuardProcesses::numberingAndHandOver()
{
    const QString app = uniqueApp();
    auto first = std::make_unique<Probe>(app);
    QVERIFY(first->started());
    QCOMPARE(first->role, QByteArray("primary"));
    QCOMPARE(first->id, 0u);

    // Two messages over one connection: a second handshake would show up as data.
    Probe s1(app, {"--send", "velmora://one", "--send", "+more", "--hold"});
    QVERIFY(s1.started());
    QCOMPARE(s1.role, QByteArray("secondary"));
    QCOMPARE(s1.id, 1u);
    QCOMPARE(s1.line("sent ").left(6), QByteArray("sent 1"));
    QCOMPARE(s1.line("sent ").left(6), QByteArray("sent 1"));
    Probe s2(app, {"--send", "SHOW"});
    QVERIFY(s2.started());
    QCOMPARE(s2.id, 2u);
    QVERIFY(first->receives(1, "velmora://one+more"));
    QVERIFY(first->receives(2, "SHOW"));
    QVERIFY(s2.endNormally());

    // s1 keeps the block alive while the primary ends normally.
    QVERIFY(first->endNormally());
    first.reset();

    Probe next(app, {"--hold"});
    QVERIFY(next.started());
    QCOMPARE(next.role, QByteArray("primary"));
    QCOMPARE(next.id, 0u);
    Probe after(app, {"--send", "again"});
    QVERIFY(after.started());
    QCOMPARE(after.role, QByteArray("secondary"));
    QCOMPARE(after.id, 3u); // numbering continues
    QVERIFY(next.receives(3, "again"));

    QVERIFY(after.endNormally());
    QVERIFY(s1.endNormally());
    QVERIFY(next.endNormally());
}

void TestGuardProcesses::killedPrimaryDoesNotBlock()
{
    const QString app = uniqueApp();
    QString key;
    {
        Probe first(app);
        QVERIFY(first.started());
        QCOMPARE(first.role, QByteArray("primary"));
        key = first.key;
        ::kill(pid_t(first.proc.processId()), SIGKILL);
        QVERIFY(first.proc.waitForFinished(kWaitMs));
    }
    // The block survives the kill and still names the dead primary. (Stay
    // attached: the last detach would remove the block.)
    QSharedMemory m(key);
    QVERIFY(m.attach());
    QVERIFY(m.lock());
    const auto *b = static_cast<const guard::InstanceBlock *>(m.constData());
    const bool stale = b->primaryRunning == 1 && guard::isConsistent(*b);
    m.unlock();
    QVERIFY(stale);

    Probe next(app, {"--hold"});
    QVERIFY(next.started());
    QCOMPARE(next.role, QByteArray("primary"));
    QCOMPARE(next.id, 0u);
    // At once: not through the 5 s path for a broken block (which also logs).
    QVERIFY2(next.startMs < 5000, qPrintable(QString::number(next.startMs)));
    QVERIFY(!next.proc.readAllStandardError().contains("inconsistent"));

    Probe second(app, {"--send", "after-crash"});
    QVERIFY(second.started());
    QCOMPARE(second.role, QByteArray("secondary"));
    QVERIFY(next.receives(second.id, "after-crash"));
    QVERIFY(second.endNormally());
    QVERIFY(next.endNormally());
}

void TestGuardProcesses::halfWrittenBlockIsResetAfterFiveSeconds()
{
    const QString app = uniqueApp();
    QString key;
    {
        Probe first(app);
        QVERIFY(first.started());
        key = first.key;
        Probe s(app);
        QVERIFY(s.started());
        QCOMPARE(s.id, 1u);
        QVERIFY(s.endNormally());
        ::kill(pid_t(first.proc.processId()), SIGKILL);
        QVERIFY(first.proc.waitForFinished(kWaitMs));
    }
    QSharedMemory m(key);
    QVERIFY(m.attach());
    QVERIFY(m.lock());
    static_cast<guard::InstanceBlock *>(m.data())->checksum ^= 0x5a5a;
    m.unlock();

    Probe next(app, {"--hold"});
    QVERIFY(next.started());
    QCOMPARE(next.role, QByteArray("primary"));
    QCOMPARE(next.id, 0u);
    QVERIFY2(next.startMs >= 5000 && next.startMs < 15000, qPrintable(QString::number(next.startMs)));
    QVERIFY(next.proc.readAllStandardError().contains(
        "SingleApplication: Shared memory block has been in an inconsistent state from more than 5s. "
        "Assuming primary instance failure."));

    // The reset also restarts the numbering.
    Probe s(app);
    QVERIFY(s.started());
    QCOMPARE(s.role, QByteArray("secondary"));
    QCOMPARE(s.id, 1u);
    QVERIFY(s.endNormally());
    QVERIFY(next.endNormally());
}

void TestGuardProcesses::unansweredPrimary()
{
    // A block that names a running process (this test) as primary, with no one
    // listening: the start becomes secondary and its message times out.
    const QString app = uniqueApp();
    QSharedMemory m(probeKey(app));
    // Unix keys come from the key file's inode, so a segment some crashed
    // process left behind may already sit under it; a start drops it the same way.
    QVERIFY(QFile(m.nativeKey()).open(QIODevice::WriteOnly));
    guard::dropUnusedSegment(m.nativeKey());
    QVERIFY2(m.create(int(sizeof(guard::InstanceBlock))), qPrintable(m.errorString()));
    QVERIFY(m.lock());
    auto *b = static_cast<guard::InstanceBlock *>(m.data());
    guard::resetBlock(*b);
    guard::markPrimary(*b, QCoreApplication::applicationPid(), "someone");
    m.unlock();

    Probe p(app, {"--send", "lost", "--timeout", "100"});
    QVERIFY2(p.started(), p.diag().constData());
    QCOMPARE(p.key, m.key()); // the probe derived the same key from its own path
    QCOMPARE(p.role, QByteArray("secondary"));
    const QList<QByteArray> sent = p.line("sent ").split(' ');
    QCOMPARE(sent.value(1), QByteArray("0"));
    const int ms = sent.value(2).toInt();
    QVERIFY2(ms >= 100 && ms < 1000, qPrintable(QString::number(ms)));
    QVERIFY(p.endNormally());
}

void TestGuardProcesses::unusedForeignBlockIsReplaced()
{
    // What a reused key-file inode can hand a start: a segment under its key,
    // of another size, that no process has attached.
    const QString app = uniqueApp();
    QByteArray keyFile;
    {
        QSharedMemory view(probeKey(app));
        keyFile = QFile::encodeName(view.nativeKey());
    }
    QFile file(QFile::decodeName(keyFile));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const int foreign = shmget(ftok(keyFile.constData(), 'Q'), 16, IPC_CREAT | IPC_EXCL | 0600);
    QVERIFY(foreign != -1);
    const auto removeForeign = qScopeGuard([foreign] { shmctl(foreign, IPC_RMID, nullptr); });

    Probe p(app, {"--hold"});
    QVERIFY2(p.started(), p.diag().constData());
    QCOMPARE(p.role, QByteArray("primary"));
    QCOMPARE(p.id, 0u);
    shmid_ds info{};
    QCOMPARE(shmctl(foreign, IPC_STAT, &info), -1); // the guard removed it

    Probe s(app, {"--send", "fresh"});
    QVERIFY2(s.started(), s.diag().constData());
    QCOMPARE(s.id, 1u);
    QVERIFY(p.receives(1, "fresh"));
    QVERIFY(s.endNormally());
    QVERIFY(p.endNormally());
}

void TestGuardProcesses::announcements_data()
{
    QTest::addColumn<QStringList>("primaryArgs");
    QTest::addColumn<QStringList>("laterArgs");
    QTest::addColumn<bool>("laterStays"); // false: it must leave at once, exit code 0
    QTest::addColumn<bool>("announced");
    QTest::newRow("secondary announces, primary wants it")
        << QStringList{"--notify"} << QStringList{"--notify"} << true << true;
    QTest::newRow("secondary announces, primary does not want it")
        << QStringList{} << QStringList{"--notify"} << true << false;
    QTest::newRow("plain secondary") << QStringList{"--notify"} << QStringList{} << true << false;
    QTest::newRow("secondaries not allowed: announce and leave")
        << QStringList{} << QStringList{"--single"} << false << true;
}

void TestGuardProcesses::announcements()
{
    QFETCH(QStringList, primaryArgs);
    QFETCH(QStringList, laterArgs);
    QFETCH(bool, laterStays);
    QFETCH(bool, announced);

    const QString app = uniqueApp();
    Probe primary(app, primaryArgs);
    QVERIFY2(primary.started(), primary.diag().constData());
    QCOMPARE(primary.role, QByteArray("primary"));

    // A message behind the announcement tells when the primary has seen both.
    Probe later(app, laterArgs + QStringList{"--send", "after"});
    bool sawStarted = false;
    if (laterStays) {
        QVERIFY2(later.started(), later.diag().constData());
        QVERIFY(primary.receives(later.id, "after"));
        QVERIFY(later.endNormally());
        QVERIFY(primary.endNormally());
        sawStarted = primary.other.contains("started") || primary.proc.readAllStandardOutput().contains("started");
    } else {
        QVERIFY(later.proc.waitForFinished(kWaitMs));
        QCOMPARE(later.proc.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.proc.exitCode(), 0);
        QVERIFY(later.proc.readAllStandardOutput().isEmpty()); // left inside the constructor
        sawStarted = primary.line("started") == "started";
        QVERIFY(primary.endNormally());
    }
    QCOMPARE(sawStarted, announced);
}

void TestGuardProcesses::tenStartsAtOnce()
{
    const QString app = uniqueApp();
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 10; ++i)
        probes.push_back(std::make_unique<Probe>(app, QStringList{"--send", QStringLiteral("m%1").arg(i)}));

    Probe *primary = nullptr;
    QMap<uint, QByteArray> expected; // secondary id -> its message
    for (int i = 0; i < 10; ++i) {
        Probe &p = *probes[size_t(i)];
        QVERIFY2(p.started(), p.diag().constData());
        if (p.role == "primary") {
            QVERIFY2(!primary, "two primaries");
            primary = &p;
            continue;
        }
        QCOMPARE(p.role, QByteArray("secondary"));
        QVERIFY2(!expected.contains(p.id), "an instance number was given twice");
        expected.insert(p.id, QStringLiteral("m%1").arg(i).toUtf8());
        QCOMPARE(p.line("sent ").left(6), QByteArray("sent 1"));
    }
    QVERIFY(primary);
    QCOMPARE(expected.keys(), (QList<uint>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        QVERIFY2(primary->receives(it.key(), it.value()), it.value().constData());
    for (auto &p : probes)
        QVERIFY(p->endNormally());
}

QTEST_GUILESS_MAIN(TestGuardProcesses)
#include "tst_guardprocesses.moc"

// Real starts of a small program linked against the guard: roles, numbering,
// hand-over after a normal end and after SIGKILL, a half-written block, a
// record naming a process that holds no claim, many starts at once, and
// another local user's names in the shared temporary directory.
#include "guardblock.h"
#include "guardplatform.h"
#include "guardprotocol.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;

QSet<QString> &keysSeen()
{
    static QSet<QString> keys;
    return keys;
}

// Another local user to run a program as (through setpriv), with a home
// and a temporary directory of the test's choosing.
struct OtherUser {
    QString name;
    QString home;
    QString tmp;
};

class Probe {
public:
    explicit Probe(const QString &app, const QStringList &args = {}) : Probe(app, args, QStringLiteral(GUARD_PROBE), {})
    {
    }
    Probe(const QString &app, const QStringList &args, const QString &program, const OtherUser &as)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GUARD_PROBE_APP"), app);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        timer.start();
        if (as.name.isEmpty()) {
            proc.setProcessEnvironment(env);
            proc.start(program, args);
            return;
        }
        // As that user alone: its own home, no runtime directory of root's.
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("HOME"), as.home);
        env.insert(QStringLiteral("TMPDIR"), as.tmp);
        env.insert(QStringLiteral("USER"), as.name);
        proc.setProcessEnvironment(env);
        const passwd *pw = ::getpwnam(as.name.toLocal8Bit().constData());
        const QString uid = pw ? QString::number(pw->pw_uid) : as.name;
        const QString gid = pw ? QString::number(pw->pw_gid) : as.name;
        proc.start(QStringLiteral("setpriv"),
                   QStringList{"--reuid=" + uid, "--regid=" + gid, "--clear-groups", "--", program} + args);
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

// The block file of a key, in this user's private directory.
QString blockFile(const QString &key) { return guard::privateDirectory() + QLatin1Char('/') + key + ".block"; }

guard::InstanceBlock readBlock(const QString &key)
{
    guard::InstanceBlock b{};
    QFile f(blockFile(key));
    if (f.open(QIODevice::ReadOnly))
        f.read(reinterpret_cast<char *>(&b), sizeof b);
    return b;
}

bool writeBlock(const QString &key, const guard::InstanceBlock &b)
{
    QFile f(blockFile(key));
    return f.open(QIODevice::ReadWrite) && f.write(reinterpret_cast<const char *>(&b), sizeof b) == qint64(sizeof b);
}

} // namespace

class TestGuardProcesses : public QObject {
    Q_OBJECT
private slots:
    // The lock and block files stay by design; a test run removes its own.
    void cleanupTestCase()
    {
        for (const QString &key : qAsConst(keysSeen())) {
            QFile::remove(guard::privateDirectory() + QLatin1Char('/') + key + QLatin1String(".lock"));
            QFile::remove(blockFile(key));
        }
    }
    void numberingAndHandOver();
    void killedPrimaryDoesNotBlock();
    void halfWrittenBlockIsResetAfterFiveSeconds();
    void unansweredPrimary();
    void recordWithoutClaimIsTakenOver();
    void announcements_data();
    void announcements();
    void tenStartsAtOnce();
    void anotherUsersNames_data();
    void anotherUsersNames();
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
    // The block survives the kill and still names the dead primary.
    const guard::InstanceBlock b = readBlock(key);
    QVERIFY(b.primaryRunning == 1 && guard::isConsistent(b));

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
    guard::InstanceBlock b = readBlock(key);
    b.checksum ^= 0x5a5a;
    QVERIFY(writeBlock(key, b));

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

// A block that names a running process (this test) as primary, in the
// block file whose claim `holdClaim` says whether this test holds.
static int plantRecord(const QString &key, bool holdClaim)
{
    QDir().mkpath(guard::privateDirectory());
    const int fd = ::open(QFile::encodeName(blockFile(key)).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    guard::InstanceBlock b{};
    guard::resetBlock(b);
    guard::markPrimary(b, QCoreApplication::applicationPid(), "someone");
    if (::write(fd, &b, sizeof b) != ssize_t(sizeof b) || (holdClaim && ::flock(fd, LOCK_EX | LOCK_NB) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void TestGuardProcesses::unansweredPrimary()
{
    // A primary that holds its claim but is not listening: the start becomes
    // secondary and its message times out.
    const QString app = uniqueApp();
    keysSeen().insert(probeKey(app));
    const int fd = plantRecord(probeKey(app), true);
    QVERIFY(fd >= 0);
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });

    Probe p(app, {"--send", "lost", "--timeout", "100"});
    QVERIFY2(p.started(), p.diag().constData());
    QCOMPARE(p.key, probeKey(app)); // the probe derived the same key from its own path
    QCOMPARE(p.role, QByteArray("secondary"));
    const QList<QByteArray> sent = p.line("sent ").split(' ');
    QCOMPARE(sent.value(1), QByteArray("0"));
    const int ms = sent.value(2).toInt();
    QVERIFY2(ms >= 100 && ms < 1000, qPrintable(QString::number(ms)));
    QVERIFY(p.endNormally());
}

void TestGuardProcesses::recordWithoutClaimIsTakenOver()
{
    // What a crash before a reboot leaves: the record of a primary whose
    // process id now belongs to some other running process (this test),
    // with nobody holding the claim. The start takes over at once.
    const QString app = uniqueApp();
    keysSeen().insert(probeKey(app));
    const int fd = plantRecord(probeKey(app), false);
    QVERIFY(fd >= 0);
    ::close(fd);

    Probe p(app, {"--hold"});
    QVERIFY2(p.started(), p.diag().constData());
    QCOMPARE(p.role, QByteArray("primary"));
    QVERIFY2(p.startMs < 5000, qPrintable(QString::number(p.startMs)));
    const guard::InstanceBlock b = readBlock(p.key);
    QCOMPARE(b.primaryProcessId, qint64(p.proc.processId()));

    Probe s(app, {"--send", "fresh"});
    QVERIFY2(s.started(), s.diag().constData());
    QCOMPARE(s.role, QByteArray("secondary"));
    QVERIFY(p.receives(s.id, "fresh"));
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

void TestGuardProcesses::anotherUsersNames_data()
{
    QTest::addColumn<QStringList>("planted");
    QTest::newRow("socket") << QStringList{"socket"};
    QTest::newRow("socket, shared block and semaphore") << QStringList{"socket", "block"};
    QTest::newRow("lock held") << QStringList{"lock"};
    QTest::newRow("all of them") << QStringList{"socket", "block", "lock"};
}

void TestGuardProcesses::anotherUsersNames()
{
    QFETCH(QStringList, planted);
    if (::geteuid() != 0)
        QSKIP("acting as two other users needs root");

    // Both users must be able to run the programs: copies in a directory
    // open to all, beside a shared temporary directory and a home for each.
    QTemporaryDir base(QDir::tempPath() + "/guard-users-XXXXXX");
    QVERIFY(base.isValid());
    const QString bin = base.path() + "/bin", tmp = base.path() + "/tmp";
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(tmp));
    const QString probe = bin + "/guard_probe", intruderBin = bin + "/guard_intruder";
    QVERIFY(QFile::copy(QStringLiteral(GUARD_PROBE), probe)
            && QFile::copy(QStringLiteral(GUARD_INTRUDER), intruderBin));
    const OtherUser victim{"daemon", base.path() + "/victim", tmp}, attacker{"nobody", base.path() + "/attacker", tmp};
    for (const OtherUser *u : {&victim, &attacker}) {
        QVERIFY(QDir().mkpath(u->home));
        const passwd *pw = ::getpwnam(u->name.toLocal8Bit().constData());
        QVERIFY2(pw, qPrintable(u->name));
        QCOMPARE(::chown(QFile::encodeName(u->home).constData(), pw->pw_uid, pw->pw_gid), 0);
        QCOMPARE(::chmod(QFile::encodeName(u->home).constData(), 0700), 0);
    }
    QCOMPARE(::chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(bin).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(tmp).constData(), 01777), 0);

    // The victim's key, from what anyone can know.
    const QString app = uniqueApp();
    const QString key =
        guard::deriveGuardKey(guard::KeyInputs{app, "Velmora guard tests", "probe.example", "1.0",
                                               QFileInfo(probe).canonicalFilePath(), "daemon", true, false, false});
    Probe intruder(app, QStringList{key, "0"} + planted, intruderBin, attacker);
    QVERIFY2(intruder.line("planted") == "planted", intruder.diag().constData());

    // The victim's first start is the primary, without delay, and hears its
    // own later start; the other user hears nothing.
    Probe primary(app, {"--hold"}, probe, victim);
    QVERIFY2(primary.started(), primary.diag().constData());
    QCOMPARE(primary.role, QByteArray("primary"));
    QCOMPARE(primary.key, key);
    QVERIFY2(primary.startMs < 5000, qPrintable(QString::number(primary.startMs)));
    Probe second(app, {"--send", "velmora://victim-link"}, probe, victim);
    QVERIFY2(second.started(), second.diag().constData());
    QCOMPARE(second.role, QByteArray("secondary"));
    QCOMPARE(second.line("sent ").left(6), QByteArray("sent 1"));
    QVERIFY(primary.receives(second.id, "velmora://victim-link"));
    QVERIFY(second.endNormally());
    QVERIFY(primary.endNormally());
    QVERIFY(intruder.endNormally());
    const QByteArray heard = intruder.proc.readAllStandardOutput();
    QVERIFY2(!heard.contains("connection") && !heard.contains("heard"), heard.constData());
}

QTEST_GUILESS_MAIN(TestGuardProcesses)
#include "tst_guardprocesses.moc"

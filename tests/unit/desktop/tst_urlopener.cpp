// UrlOpener and spawn against a stand-in xdg-open first on PATH that records
// every start (its pid, then each argument on a line) in a file of its own.
#include "startdetached.h"
#include "urlopener.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Call {
    qint64 pid = 0;
    QStringList args;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A field of /proc/<pid>/status ("SigIgn", "SigBlk"), or an empty string.
QByteArray statusField(qint64 pid, const char *key)
{
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed();
    return {};
}

// Gone from the process table: ended and collected (a zombie still has its entry).
bool collected(qint64 pid) { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }

} // namespace

class TestUrlOpener : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QByteArray savedPath;

    QString callsDir() const { return dir.filePath(QStringLiteral("calls")); }

    QList<Call> calls() const
    {
        QList<Call> found;
        const QDir d(callsDir());
        for (const QString &name : d.entryList({QStringLiteral("*.done")}, QDir::Files, QDir::Name)) {
            const QStringList lines = QString::fromUtf8(readFile(d.filePath(name))).split('\n');
            Call c;
            c.pid = lines.value(0).toLongLong();
            c.args = lines.mid(2, lines.value(1).toInt());
            found << c;
        }
        return found;
    }

    void clearCalls()
    {
        QDir(callsDir()).removeRecursively();
        QVERIFY(QDir().mkpath(callsDir()));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin"))));
        const QString standIn = dir.filePath(QStringLiteral("bin/xdg-open"));
        QFile f(standIn);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The record is written under a temporary name and renamed, so a
        // reader never sees half of it. A URL containing "fail" exits 4.
        f.write("#!/bin/sh\n"
                "out='"
                + QFile::encodeName(callsDir())
                + "'/$$\n"
                  "{ echo $$; echo $#; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\"\n"
                  "mv \"$out.tmp\" \"$out.done\"\n"
                  "case \"$1\" in *fail*) exit 4;; esac\n"
                  "exit 0\n");
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + savedPath);
    }

    void cleanupTestCase() { qputenv("PATH", savedPath); }

    void init() { clearCalls(); }

    // What the handler receives, and what never reaches it. Each row's URL is
    // opened, then a control; once the control has arrived, nothing else may
    // have been started.
    void opens_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("argument"); // empty: refused, nothing started
        QTest::newRow("https") << "https://help.test/a?b=1&c=2#top"
                               << "https://help.test/a?b=1&c=2#top";
        QTest::newRow("http, space encoded") << "http://help.test/a b"
                                             << "http://help.test/a%20b";
        QTest::newRow("shell characters, one argument") << "https://help.test/x?q=$(touch${IFS}/tmp/p);y='z'"
                                                        << "https://help.test/x?q=$(touch$%7BIFS%7D/tmp/p);y='z'";
        QTest::newRow("upper-case scheme") << "HTTPS://Help.Test/P"
                                           << "https://help.test/P";
        QTest::newRow("mailto") << "mailto:a@help.test?subject=Hi%20there"
                                << "mailto:a@help.test?subject=Hi%20there";
        QTest::newRow("file") << "file:///etc/passwd"
                              << "";
        QTest::newRow("option") << "--help"
                                << "";
        QTest::newRow("short option") << "-h"
                                      << "";
        QTest::newRow("local path") << "/etc/passwd"
                                    << "";
        QTest::newRow("javascript") << "javascript:alert(1)"
                                    << "";
        QTest::newRow("no host") << "https:///etc/passwd"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void opens()
    {
        QFETCH(QString, url);
        QFETCH(QString, argument);
        UrlOpener opener;
        if (argument.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^open-external: not an http, https or mailto URL"));
        QCOMPARE(opener.open(url), !argument.isEmpty());
        const QString control = QStringLiteral("https://control.test/");
        QVERIFY(opener.open(control));
        QStringList expected;
        if (!argument.isEmpty())
            expected << argument;
        expected << control;
        QTRY_COMPARE_WITH_TIMEOUT(calls().size(), expected.size(), 30000);
        QStringList seen;
        for (const Call &c : calls()) {
            QCOMPARE(c.args.size(), 1);
            seen << c.args.first();
        }
        seen.sort();
        expected.sort();
        QCOMPARE(seen, expected);
    }

    // Every start is collected without blocking, with process descriptors and
    // with the waiter thread of older kernels; a failing handler is logged.
    void collectsChildren_data()
    {
        QTest::addColumn<bool>("descriptors");
        QTest::newRow("process descriptor") << true;
        QTest::newRow("waiter thread") << false;
    }

    void collectsChildren()
    {
        QFETCH(bool, descriptors);
        spawn::setProcessDescriptorsForTests(descriptors);
        UrlOpener opener;
        if (descriptors)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^open-external: .*/xdg-open ended with exit code 4$"));
        QVERIFY(opener.open(QStringLiteral("https://help.test/fail")));
        QVERIFY(opener.open(QStringLiteral("https://help.test/ok")));
        QTRY_COMPARE_WITH_TIMEOUT(calls().size(), 2, 30000);
        for (const Call &c : calls()) {
            QVERIFY(c.pid > 0);
            QTRY_VERIFY2_WITH_TIMEOUT(collected(c.pid), qPrintable(QStringLiteral("pid %1 left behind").arg(c.pid)),
                                      30000);
        }
        spawn::setProcessDescriptorsForTests(true);
    }

    void noOpenerOnPath()
    {
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("calls"))));
        UrlOpener opener;
        QTest::ignoreMessage(QtWarningMsg, "open-external: no xdg-open on PATH; cannot open https://help.test/");
        const bool started = opener.open(QStringLiteral("https://help.test/"));
        qputenv("PATH", path);
        QVERIFY(!started);
    }

    // The child of startDetached: arguments as they stand, its own session,
    // no signal ignored or blocked although the caller ignores and blocks some;
    // a program that cannot run is reported, not started.
    void spawnChild()
    {
        const QString out = dir.filePath(QStringLiteral("spawned"));
        struct sigaction ignore {
        }, oldPipe{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &oldPipe);
        sigset_t block, oldMask;
        sigemptyset(&block);
        sigaddset(&block, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &block, &oldMask);
        const spawn::Started s = spawn::startDetached(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"),
             QStringLiteral("printf '%s|' \"$@\" > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30"), out,
             QStringLiteral("a b"), QStringLiteral("$HOME;`id`"), QString()});
        ::pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
        ::sigaction(SIGPIPE, &oldPipe, nullptr);
        QVERIFY2(s.pid > 0, strerror(s.error));
        QTRY_COMPARE_WITH_TIMEOUT(readFile(out), QByteArray("a b|$HOME;`id`||"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(QStringLiteral("/proc/%1/comm").arg(s.pid)), QByteArray("sleep\n"), 30000);
        QCOMPARE(qint64(::getsid(pid_t(s.pid))), s.pid);
        // Signals 1 to 31 only: the C library keeps its own two above them.
        QCOMPARE(statusField(s.pid, "SigIgn").toULongLong(nullptr, 16) & 0x7fffffffULL, 0ULL);
        QCOMPARE(statusField(s.pid, "SigBlk").toULongLong(nullptr, 16) & 0x7fffffffULL, 0ULL);
        ::kill(pid_t(s.pid), SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(pid_t(s.pid), &status, 0), pid_t(s.pid));

        const spawn::Started missing = spawn::startDetached(QStringLiteral("/nonexistent/velmora-tool"), {});
        QCOMPARE(missing.pid, qint64(-1));
        QCOMPARE(missing.error, ENOENT);
    }
};

QTEST_GUILESS_MAIN(TestUrlOpener)

#include "tst_urlopener.moc"

// Process against small stand-in children written by the test.
#include "process.h"
#include "stdcapture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Runs Process against throwaway shell scripts and checks what comes back: the address signal for
// a matching start line, the echo to standard output and error, the error buffer, errors and exit
// status, memory use, and the child's lifetime. In most tests script() and dataFile() write the
// child and its input into a temporary directory, and runToEnd() starts it and pumps the event
// loop while the test's own streams go to files. The checks then compare signal spies, those files
// and getErrBuff(). Several tests run one Process more than once, because what carries over
// between runs is part of what they check. The memory and lifetime tests read /proc, so they
// depend on Linux.
const QString kPattern = QStringLiteral("Harbel server started at ");

using Outcome = QList<QVariantList>;

// Returns the number from a line such as "VmRSS:     1234 kB": the key and colon are cut off, the
// rest is trimmed to "1234 kB", and the first word gives 1234. The result is -1 if the file can't
// be opened or has no such key.
long procStatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // With the colon included, a key matches only as a whole name, not as the beginning of a
    // longer one.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Running and not a zombie.
bool pidAlive(qint64 pid)
{
    // Signal 0 delivers nothing and only tests whether the pid can be signalled. A zombie still
    // passes this test, which is why the state is read from /proc afterwards.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    // The process name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one that ends it. In "123 (sleep) S 1" it is at index 10 and the state letter at 12.
    const int close = s.lastIndexOf(')');
    return close > 0 && s.size() > close + 2 && s.at(close + 2) != 'Z';
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named with the suffix _data supplies the
// rows for the test it is named after. The helpers stay outside the slots section so that they are
// not run as tests.
class TestProcess : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Shared by script() and dataFile(), so every file in the directory gets its own number and a
    // later row can't overwrite an earlier one's file.
    int scriptCount = 0;

    // Writes `body` as an executable /bin/sh script and returns its path, or an empty string if
    // the file can't be created.
    QString script(const QByteArray &body)
    {
        const QString path = dir.filePath(QStringLiteral("child%1.sh").arg(++scriptCount));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return QString();
        f.write("#!/bin/sh\n" + body + "\n");
        // Closing flushes the body and gives up the write handle; Linux refuses to execute a file
        // that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Test bytes reach the child through a file that it prints with cat, not through the script
    // text. NUL bytes, invalid UTF-8 and very long lines therefore need no shell quoting.
    QString dataFile(const QByteArray &bytes)
    {
        const QString path = dir.filePath(QStringLiteral("data%1").arg(++scriptCount));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        return path;
    }

    // Starts `p` and runs the event loop until the child has finished or failed
    // to start, with the test's own standard streams sent to the given files.
    bool runToEnd(Process &p, const QString &program, const QVariantList &args, const QString &pattern,
                  const QString &outPath = QStringLiteral("/dev/null"),
                  const QString &errPath = QStringLiteral("/dev/null"))
    {
        bool ended = false;
        auto c1 = connect(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [&] { ended = true; });
        // A child that failed to start never emits finished(), so this error has to end the wait.
        // Other errors, such as a crash, don't end it, because finished() still follows them.
        auto c2 = connect(&p, &Process::errorThrown, this, [&](int e) {
            if (e == QProcess::FailedToStart)
                ended = true;
        });
        {
            // The inner block limits the capture to the run itself: it begins before the child
            // starts and is over before the caller makes its checks.
            StdCapture capture(outPath, errPath);
            p.start(program, args, pattern);
            QElapsedTimer t;
            t.start();
            // After 30 seconds the loop gives up with `ended` still false, so a hung child shows
            // up as a failed QVERIFY in the caller.
            while (!ended && t.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // Both lambdas refer to the local `ended`. Callers run the same Process again, and a
        // connection left in place would then write to a variable that no longer exists.
        disconnect(c1);
        disconnect(c2);
        return ended;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // QSignalSpy can only record the second argument of finished() if its type is registered,
        // and exitStatus() reads that argument back.
        qRegisterMetaType<QProcess::ExitStatus>();
    }

    // Each row pairs the child's raw output with the addresses expected from it. An address is
    // whatever follows the pattern on its line, terminator included, and an empty list means that
    // no signal may come.
    void startLine_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("addresses");
        const QByteArray pat = kPattern.toLatin1();
        QTest::newRow("first line") << pat + "http://127.0.0.1:11470\n" << QStringList{"http://127.0.0.1:11470\n"};
        QTest::newRow("later line, only the first counts") << "booting\n" + pat + "http://a/\n" + pat + "http://b/\n"
                                                           << QStringList{"http://a/\n"};
        QTest::newRow("terminator kept as written") << pat + "http://a/\r\n" << QStringList{"http://a/\r\n"};
        QTest::newRow("space before") << " " + pat + "http://a/\n" << QStringList{};
        QTest::newRow("other letter case") << pat.toLower() + "http://a/\n" << QStringList{};
        QTest::newRow("pattern cut short") << QByteArray("Harbel server started\n") << QStringList{};
        // Without a line end the address may still be incomplete, so nothing is expected even
        // though the pattern matched.
        QTest::newRow("no terminator") << pat + "http://a/" << QStringList{};
        QTest::newRow("invalid utf-8") << pat + "http://\xff\xfe/\n"
                                       << QStringList{QString::fromUtf8("http://\xff\xfe/\n")};
        // The pattern inside the continuation of a cut line is not a line start.
        QTest::newRow("after an over-long line") << QByteArray(Process::kMaxLineBytes + 10, 'x') + pat + "http://cut/\n"
                + pat + "http://b/\n" << QStringList{"http://b/\n"};
    }

    // Collects the argument of each addressReady signal in order and compares the whole list, so a
    // surplus signal fails the row just as a missing one does.
    void startLine()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, addresses);
        Process p;
        QSignalSpy spy(&p, &Process::addressReady);
        QVERIFY(runToEnd(p, script("cat \"$1\""), {dataFile(output)}, kPattern));
        QStringList got;
        for (const QVariantList &args : qAsConst(spy))
            got << args.at(0).toString();
        QCOMPARE(got, addresses);
    }

    // Each start with a pattern re-arms the search; an empty pattern does not.
    void startLineAcrossRestarts()
    {
        Process p;
        QSignalSpy spy(&p, &Process::addressReady);
        const QString child = script("echo 'Harbel server started at http://run/'");
        QVERIFY(runToEnd(p, child, {}, kPattern));
        QCOMPARE(spy.count(), 1);
        // The child prints the same matching line again, so an unchanged count shows that the
        // empty pattern switched the search off and that the first run's pattern was not reused.
        QVERIFY(runToEnd(p, child, {}, QString()));
        QCOMPARE(spy.count(), 1);
        QVERIFY(runToEnd(p, child, {}, kPattern));
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("http://run/\n"));
    }

    // Rows give what the child writes to each channel and what must be echoed. For unterminated
    // output the two differ: with a line cap of C bytes, 2C + 7 bytes without a newline come back
    // as 2C, and the last 7 are dropped.
    void echoIsByteExact_data()
    {
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QByteArray>("echoedOut");
        QTest::addColumn<QByteArray>("echoedErr");
        const auto same = [](const char *tag, const QByteArray &out, const QByteArray &err) {
            QTest::newRow(tag) << out << err << out << err;
        };
        same("plain lines", "one\ntwo\n", "e1\ne2\n");
        // The explicit length keeps the bytes behind the embedded NUL: "nul\0byte\n" counts 9,
        // while conversion from a plain C string would stop after 3.
        same("odd bytes", QByteArray("\xff\xfe bad utf-8\r\n\n\n", 17) + QByteArray("nul\0byte\n", 9),
             "\t\x01\x7f\n\r\n");
        // A last line the child never ended goes with it.
        QTest::newRow("last line without terminator")
            << QByteArray("a\nend") << QByteArray("b\nlast words") << QByteArray("a\n") << QByteArray("b\n");
        // Pieces cut at the line cap are echoed as they come; the rest of the
        // unterminated line is not.
        QTest::newRow("long lines") << QByteArray(3 * Process::kMaxLineBytes + 5, 'o') + "\n"
                                    << QByteArray(2 * Process::kMaxLineBytes + 7, 'e')
                                    << QByteArray(3 * Process::kMaxLineBytes + 5, 'o') + "\n"
                                    << QByteArray(2 * Process::kMaxLineBytes, 'e');
    }

    void echoIsByteExact()
    {
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(QByteArray, echoedOut);
        QFETCH(QByteArray, echoedErr);
        Process p;
        const QString outPath = dir.filePath(QStringLiteral("echo.out"));
        const QString errPath = dir.filePath(QStringLiteral("echo.err"));
        QVERIFY(runToEnd(p, script("cat \"$1\"; cat \"$2\" >&2"), {dataFile(out), dataFile(err)}, kPattern, outPath,
                         errPath));
        QCOMPARE(StdCapture::read(outPath), echoedOut);
        QCOMPARE(StdCapture::read(errPath), echoedErr);
    }

    // An unterminated last line is not glued to the next run's output: not in
    // the echo, not in the error buffer, and the next run's start line is a
    // line start.
    void incompleteLineEndsWithItsRun()
    {
        Process p;
        QSignalSpy spy(&p, &Process::addressReady);
        const QString outPath = dir.filePath(QStringLiteral("runs.out"));
        const QString errPath = dir.filePath(QStringLiteral("runs.err"));
        // In printf "%%" prints a single percent sign. Neither channel gets a newline, so both
        // echoes and the error buffer must be empty after this run.
        QVERIFY(runToEnd(p, script("printf 'progress 50%%'; printf 'partial-no-newline' >&2; exit 3"), {}, kPattern,
                         outPath, errPath));
        QCOMPARE(StdCapture::read(outPath), QByteArray());
        QCOMPARE(StdCapture::read(errPath), QByteArray());
        QCOMPARE(p.getErrBuff(), QByteArray());
        QVERIFY(runToEnd(p, script("echo 'Harbel server started at http://run2/'; echo 'crash run 2' >&2; exit 3"), {},
                         kPattern, outPath, errPath));
        QCOMPARE(StdCapture::read(outPath), QByteArray("Harbel server started at http://run2/\n"));
        QCOMPARE(StdCapture::read(errPath), QByteArray("crash run 2\n"));
        QCOMPARE(p.getErrBuff(), QByteArray("crash run 2\n"));
        // Had the first run's text been kept, the second run's line would begin "progress
        // 50%Harbel server" and the pattern would no longer be at a line start, leaving the count
        // at 0.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("http://run2/\n"));
    }

    // The buffer keeps the last 200 lines and spans restarts; a last line that
    // the child never ended is not kept.
    void errorBuffer()
    {
        Process p;
        QVERIFY(
            runToEnd(p, script("i=1; while [ $i -le 250 ]; do echo \"line $i\" >&2; i=$((i+1)); done"), {}, kPattern));
        QByteArray expected;
        // Of 250 lines the last 200 remain, so the first one kept is 250 - 200 + 1 = 51.
        for (int i = 51; i <= 250; ++i)
            expected += "line " + QByteArray::number(i) + "\n";
        QCOMPARE(p.getErrBuff(), expected);

        QVERIFY(runToEnd(p, script("echo second >&2; printf 'no terminator' >&2"), {}, QString()));
        expected.clear();
        for (int i = 52; i <= 250; ++i)
            expected += "line " + QByteArray::number(i) + "\n";
        expected += "second\n";
        QCOMPARE(p.getErrBuff(), expected);
    }

    void arguments_data()
    {
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("seen");
        QTest::newRow("mixed values") << QVariantList{"a", 5, true} << "3|a|5|true|\n";
        // The empty string must arrive as an argument of its own, seen as the two adjacent bars in
        // "a b||$HOME". "$HOME" and "*" arrive unexpanded, as no shell reads them on the way.
        QTest::newRow("no shell in between") << QVariantList{"a b", "", "$HOME", "*", 2.5} << "5|a b||$HOME|*|2.5|\n";
    }

    // The child prints its argument count and then each argument followed by a bar. With "ARGS "
    // as the pattern, the rest of that line comes back through addressReady; the closing echo
    // supplies the newline without which no signal would come.
    void arguments()
    {
        QFETCH(QVariantList, args);
        QFETCH(QString, seen);
        Process p;
        QSignalSpy spy(&p, &Process::addressReady);
        QVERIFY(runToEnd(p, script("printf 'ARGS %s|' \"$#\"; for a in \"$@\"; do printf '%s|' \"$a\"; done; echo"),
                         args, QStringLiteral("ARGS ")));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), seen);
    }

    // Run twice on one object: every run reports its own error exactly once.
    void exitStatus_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QList<int>>("errors");
        QTest::newRow("exit 0") << QByteArray("exit 0") << 0 << int(QProcess::NormalExit) << QList<int>{};
        QTest::newRow("exit 3") << QByteArray("echo x >&2; exit 3") << 3 << int(QProcess::NormalExit) << QList<int>{};
        // The -1 is only a filler: the test compares exit codes for normal exits alone. `$$` is
        // the script's own pid, so the shell kills itself.
        QTest::newRow("SIGTERM") << QByteArray("kill -TERM $$") << -1 << int(QProcess::CrashExit)
                                 << QList<int>{int(QProcess::Crashed)};
        QTest::newRow("SIGKILL") << QByteArray("kill -KILL $$") << -1 << int(QProcess::CrashExit)
                                 << QList<int>{int(QProcess::Crashed)};
    }

    void exitStatus()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, exitCode);
        QFETCH(int, exitStatus);
        QFETCH(QList<int>, errors);
        Process p;
        const QString child = script(body);
        for (int run = 0; run < 2; ++run) {
            // The spies are created anew for each run, so the counts below belong to that run only
            // and an error reported again from the first run would show up in the second.
            QSignalSpy finished(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
            QSignalSpy thrown(&p, &Process::errorThrown);
            QVERIFY(runToEnd(p, child, {}, kPattern));
            QCOMPARE(finished.count(), 1);
            QCOMPARE(finished.at(0).at(1).value<QProcess::ExitStatus>(), QProcess::ExitStatus(exitStatus));
            if (exitStatus == QProcess::NormalExit)
                QCOMPARE(finished.at(0).at(0).toInt(), exitCode);
            QList<int> got;
            for (const QVariantList &a : qAsConst(thrown))
                got << a.at(0).toInt();
            QCOMPARE(got, errors);
        }
    }

    void failureToStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("missing") << QStringLiteral("/nonexistent/velmora-test/node");
        // "plain" and "dir" are markers that the test replaces with real paths; only the first
        // row's program is used as it stands.
        QTest::newRow("not executable") << QStringLiteral("plain");
        QTest::newRow("directory") << QStringLiteral("dir");
    }

    void failureToStart()
    {
        QFETCH(QString, program);
        if (program == QLatin1String("plain")) {
            program = script("exit 0");
            // script() made the file executable, so that permission is taken away again. With no
            // execute bit set at all, even root can't run it.
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
        } else if (program == QLatin1String("dir")) {
            program = dir.path();
        }
        Process p;
        for (int run = 0; run < 2; ++run) {
            QSignalSpy thrown(&p, &Process::errorThrown);
            QSignalSpy started(&p, &QProcess::started);
            QSignalSpy finished(&p, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
            // This returns true through the FailedToStart branch of runToEnd(), as finished() is
            // not expected here.
            QVERIFY(runToEnd(p, program, {"a"}, kPattern));
            // Give a stray second error or a finish the chance to show up.
            QTest::qWait(300);
            QCOMPARE(thrown.count(), 1);
            QCOMPARE(thrown.at(0).at(0).toInt(), int(QProcess::FailedToStart));
            QCOMPARE(started.count(), 0);
            QCOMPARE(finished.count(), 0);
            QCOMPARE(p.state(), QProcess::NotRunning);
        }
    }

    // A child that floods both channels without a newline leaves the shell's
    // memory bounded; the first real line after the flood is still found.
    void floodWithoutNewline()
    {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer keeps freed memory in quarantine, so the peak says
        // nothing about what the shell holds.
        QSKIP("resident size is not meaningful under the address sanitizer");
#endif
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // Writing "5" to clear_refs sets the peak resident size (VmHWM) back to the current one.
        // Without that, the peak could stem from an earlier test and not from this flood.
        if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
            QSKIP("cannot reset the peak resident size here");
        clear.close();
        const long before = procStatusKb("VmRSS");
        QVERIFY(before > 0);

        // 48 << 20 is 50331648 bytes, or 48 MiB, and is sent once on each channel.
        const long floodBytes = 48L << 20;
        Process p;
        QSignalSpy spy(&p, &Process::addressReady);
        // The child turns zeros into 'x' on standard output and 'y' on standard error, so the
        // source of any kept byte can be told. The newline that opens the last printf ends the
        // line of 'x' and puts the pattern at a line start.
        QVERIFY(runToEnd(p,
                         script(QByteArray("head -c ") + QByteArray::number(qlonglong(floodBytes))
                                + " /dev/zero | tr '\\0' x; "
                                  "head -c "
                                + QByteArray::number(qlonglong(floodBytes))
                                + " /dev/zero | tr '\\0' y >&2; "
                                  "printf '\\nHarbel server started at http://late/\\n'"),
                         {}, kPattern));
        const long peak = procStatusKb("VmHWM");
        const QByteArray err = p.getErrBuff();

        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("http://late/\n"));
        // Both figures are in kB, so the limit is 24 MiB, half of what one channel sends. Holding
        // either flood in full would exceed it.
        QVERIFY2(peak - before < 24 * 1024, qPrintable(QStringLiteral("peak grew by %1 kB").arg(peak - before)));
        QVERIFY(err.size() > 0);
        QVERIFY(err.size() <= Process::kMaxErrBytes);
        // Every byte kept must be a 'y': nothing from standard output has strayed in, and no
        // newline was added where the long line was cut.
        QCOMPARE(err.count('y'), err.size());
    }

    // The child dies with the shell: a helper shell is SIGKILLed and its child
    // must be gone within a second.
    void childDiesWithShell()
    {
        QProcess helper;
        helper.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/desktop_helper"));
        // The script's exec replaces the shell with sleep under the same pid, so the pid watched
        // below stays that of the long-lived process.
        helper.setArguments({QStringLiteral("spawn"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                             QStringLiteral("echo \"PID $$\"; exec sleep 60")});
        helper.start();
        QVERIFY(helper.waitForStarted(5000));
        qint64 child = 0;
        QElapsedTimer t;
        t.start();
        QByteArray out;
        // Output may arrive in pieces, so it is gathered in `out` and searched again after each
        // read. The loop also stops when the helper exits early or after 10 seconds, leaving
        // `child` at 0 for the check below.
        while (child == 0 && t.elapsed() < 10000 && helper.state() == QProcess::Running) {
            helper.waitForReadyRead(100);
            out += helper.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n'))
                if (line.startsWith("CHILD "))
                    child = line.mid(6).trimmed().toLongLong();
        }
        QVERIFY2(child > 0, out.constData());
        // Makes sure the child is running before the helper is killed; otherwise a child that had
        // already ended would pass the test.
        QVERIFY(pidAlive(child));

        ::kill(pid_t(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(5000));
        t.restart();
        while (pidAlive(child) && t.elapsed() < 1000)
            QTest::qSleep(10);
        // The result is stored first so that a surviving child can be killed before QVERIFY2
        // leaves the function; otherwise its sleep would run on after a failed test.
        const bool survived = pidAlive(child);
        if (survived)
            ::kill(pid_t(child), SIGKILL);
        QVERIFY2(!survived, "the child outlived the shell");
    }
};

// Provides a main() with a QCoreApplication, which is enough for the event loop that runToEnd()
// pumps, so no display is needed.
QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"

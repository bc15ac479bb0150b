// The log file for bug reports, through a probe process that logs as the
// shell does (the handler is process-wide state): where it goes, rotation by
// the primary only, whole lines from many threads, the size bound, the mode,
// redaction, and what the terminal shows.
#include "shelllog.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

// The tests share one temporary home, emptied by init() before each test function or data row. The
// probe gets its paths through env(), so the logs of the user running the tests stay out of it.
class TestShellLog : public QObject {
    Q_OBJECT

    QTemporaryDir home;

    // Has to agree with the XDG_STATE_HOME that env() sets: the probe's log directory is expected
    // right below it.
    QString stateDir() const { return home.path() + QStringLiteral("/state/velmora"); }

    QProcessEnvironment env(const QByteArray &terminal = QByteArray()) const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("HOME"), home.path());
        e.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
        // Rules or a pattern inherited from the developer's shell would change which lines appear
        // and how they look, and some tests compare the output exactly.
        e.remove(QStringLiteral("QT_LOGGING_RULES"));
        e.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
        // A null argument means the variable is unset; an empty but non-null one would set it to
        // an empty value.
        if (terminal.isNull())
            e.remove(QStringLiteral("VELMORA_TERMINAL_LOG"));
        else
            e.insert(QStringLiteral("VELMORA_TERMINAL_LOG"), QString::fromLatin1(terminal));
        return e;
    }

    // Runs the probe; returns its terminal output (standard error).
    QByteArray probe(const QStringList &args, const QProcessEnvironment &e)
    {
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(QStringLiteral(SHELLLOG_PROBE), args);
        // The check macros leave the function with a bare return, which does not compile where a
        // QByteArray is returned, hence the void lambdas. A failure is still recorded, but probe()
        // carries on and returns whatever output there is.
        [&] { QVERIFY2(p.waitForFinished(60000), "the probe did not end"); }();
        [&] { QCOMPARE(p.exitCode(), 0); }();
        return p.readAllStandardError();
    }

    static QByteArray read(const QString &path)
    {
        QFile f(path);
        // The marker tells a file that cannot be opened from an empty one, and shows up in the
        // failure messages that print the text.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    void init()
    {
        // This removes the home directory itself too, so it has to be made again.
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
    }

    void primaryRotatesAndKeepsTheLastRuns()
    {
        // Two runs more than are kept, so run0 and run1 must have been dropped by the end.
        const int runs = shelllog::kKeptRuns + 2;
        for (int run = 0; run < runs; ++run)
            probe(
                {QStringLiteral("primary"), QStringLiteral("run%1").arg(run), QStringLiteral("1"), QStringLiteral("4")},
                env());
        // A later start appends to the newest run and moves nothing.
        probe({QStringLiteral("secondary"), QStringLiteral("later"), QStringLiteral("1"), QStringLiteral("4")}, env());

        // Sorted by name, which matches the numeric order of the expected list while the suffixes
        // have one digit.
        const QStringList files = QDir(stateDir()).entryList(QDir::Files, QDir::Name);
        QStringList expected{QStringLiteral("velmora.log")};
        for (int i = 1; i < shelllog::kKeptRuns; ++i)
            expected << QStringLiteral("velmora.log.%1").arg(i);
        QCOMPARE(files, expected);
        for (int i = 0; i < shelllog::kKeptRuns; ++i) {
            const QString name = i == 0 ? QStringLiteral("velmora.log") : QStringLiteral("velmora.log.%1").arg(i);
            const QByteArray text = read(stateDir() + QLatin1Char('/') + name);
            // File i holds run number runs - 1 - i: velmora.log has the newest, and the last
            // suffix, kKeptRuns - 1, has run2. The trailing space keeps run1 from matching run10.
            const QByteArray tag = QStringLiteral("run%1 ").arg(runs - 1 - i).toUtf8();
            QVERIFY2(text.contains(tag + "0 3"), name.toUtf8() + ": " + text.left(400));
            QCOMPARE(text.contains("later 0 3"), i == 0);
            // Five is the line held before the file was opened plus the four from the thread. The
            // secondary's lines are tagged "later" and add nothing to the count.
            QCOMPARE(text.count("run"), 5); // its own run's lines only
        }
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(stateDir() + QStringLiteral("/velmora.log")).constData(), &st), 0);
        // The mask drops the file type bits that st_mode also carries.
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(::stat(QFile::encodeName(stateDir()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }

    void linesFromManyThreadsStayWhole()
    {
        const int threads = 8, lines = 400;
        probe({QStringLiteral("primary"), QStringLiteral("t"), QString::number(threads), QString::number(lines),
               QStringLiteral("40")},
              env());
        const QList<QByteArray> all = read(stateDir() + QStringLiteral("/velmora.log")).split('\n');
        // A set of "thread line" pairs, so a line written twice cannot make up for a lost one:
        // only 8 * 400 = 3200 distinct pairs pass.
        QSet<QByteArray> seen;
        const QRegularExpression shape(QStringLiteral("^\\S+ [DIWC] velmora\\.app: t (\\d+) (\\d+) x{40}$"));
        for (const QByteArray &l : all) {
            // Skips the empty piece after the last newline and the held line, which has the tag
            // but no thread and line numbers.
            if (!l.contains(" t ") || l.contains("held"))
                continue;
            const auto m = shape.match(QString::fromUtf8(l));
            QVERIFY2(m.hasMatch(), l.constData());
            seen.insert(m.captured(1).toUtf8() + ' ' + m.captured(2).toUtf8());
        }
        QCOMPARE(seen.size(), threads * lines);
    }

    void aRunStopsAtItsSizeBound()
    {
        // 2000 lines of 8 KiB: about twice the bound.
        const int pad = 8 * 1024;
        // The padding alone comes to about twice the bound, shared between two threads, so the
        // limit is reached while both are logging.
        const int lines = int(2 * shelllog::kMaxFileBytes / pad);
        probe({QStringLiteral("primary"), QStringLiteral("big"), QStringLiteral("2"), QString::number(lines / 2),
               QString::number(pad)},
              env());
        const QByteArray text = read(stateDir() + QStringLiteral("/velmora.log"));
        // The 200 bytes leave room for the closing notice. The next check sets the lower limit:
        // the log may not stop more than two padded lines short of the bound.
        QVERIFY2(text.size() <= shelllog::kMaxFileBytes + 200, QByteArray::number(text.size()));
        QVERIFY(text.size() > shelllog::kMaxFileBytes - 2 * pad);
        // The notice has to be the very end of the file, so nothing from either thread may be
        // written after it.
        QVERIFY(text.endsWith("later messages go to the terminal only\n"));
    }

    void fileRedactsQueriesTerminalShowsWarningsAndAbove()
    {
        // Four lines from one thread give one of each level: 0 debug, 1 info, 2 warning, 3
        // critical.
        const QByteArray terminal =
            probe({QStringLiteral("primary"), QStringLiteral("r"), QStringLiteral("1"), QStringLiteral("4")}, env());
        const QByteArray text = read(stateDir() + QStringLiteral("/velmora.log"));
        QVERIFY2(text.contains("https://host.example/p?<redacted>#frag"), text.constData());
        QVERIFY(!text.contains("held-secret"));
        // Lines held before the file was chosen come first.
        QVERIFY(text.indexOf("held before") < text.indexOf("r 0 0"));
        for (const char *level : {"D", "I", "W", "C"})
            QVERIFY2(text.contains(QByteArray(" ") + level + " velmora.app: r 0 "), level);
        // An exact match, so the held debug line must be absent as well. The space before each
        // newline comes from the probe's format, whose padding is empty here.
        QCOMPARE(terminal, QByteArray("velmora.app: r 0 2 \nvelmora.app: r 0 3 \n"));

        const QByteArray all = probe(
            {QStringLiteral("primary"), QStringLiteral("r"), QStringLiteral("1"), QStringLiteral("4")}, env("debug"));
        // The terminal gets the query as it was logged; only the file has it redacted.
        QVERIFY2(all.contains("held before the file https://host.example/p?token=held-secret#frag"), all.constData());
        QVERIFY(all.contains("velmora.app: r 0 0 \nvelmora.app: r 0 1 \n"));
    }

    void aStartThatCannotWriteKeepsTheTerminal()
    {
        // The log's directory taken by a file: nothing to write to.
        QDir().mkpath(home.path() + QStringLiteral("/state"));
        QFile blocker(stateDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray terminal =
            probe({QStringLiteral("primary"), QStringLiteral("n"), QStringLiteral("1"), QStringLiteral("4")}, env());
        QVERIFY2(terminal.contains("log: cannot write"), terminal.constData());
        QVERIFY(terminal.contains("velmora.app: n 0 3"));
    }

    void thresholdsAndRedaction_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("no url") << "plain ?text"
                                << "plain ?text";
        QTest::newRow("query") << "GET https://h.example/a?token=s3 done"
                               << "GET https://h.example/a?<redacted> done";
        // A question mark after the # counts too: what follows it is replaced, while the # stays.
        QTest::newRow("query in fragment") << "http://127.0.0.1:11470/#?loginFlow=desktop"
                                           << "http://127.0.0.1:11470/#?<redacted>";
        QTest::newRow("fragment kept") << "https://h/x?a=1#/detail/1"
                                       << "https://h/x?<redacted>#/detail/1";
        QTest::newRow("two urls") << "a http://x/?q=1 b ws://y/z?k=2"
                                  << "a http://x/?<redacted> b ws://y/z?<redacted>";
        // The closing quote ends the URL, so the text after it survives.
        QTest::newRow("quoted") << "open \"https://h/?t=1\" now"
                                << "open \"https://h/?<redacted>\" now";
        // An encoded question mark, %3F, does not start a query.
        QTest::newRow("no query") << "file:///tmp/a%3Fb.mkv"
                                  << "file:///tmp/a%3Fb.mkv";
    }

    void thresholdsAndRedaction()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(shelllog::redactUrlQueries(in), out);
        // These checks do not depend on the row and simply repeat for each. Empty and unknown
        // names both fall back to warning.
        QCOMPARE(shelllog::terminalThreshold(""), QtWarningMsg);
        QCOMPARE(shelllog::terminalThreshold("bogus"), QtWarningMsg);
        // Surrounding spaces and letter case are ignored.
        QCOMPARE(shelllog::terminalThreshold(" Debug "), QtDebugMsg);
        QCOMPARE(shelllog::terminalThreshold("info"), QtInfoMsg);
        QCOMPARE(shelllog::terminalThreshold("critical"), QtCriticalMsg);
    }
};

QTEST_GUILESS_MAIN(TestShellLog)
#include "tst_shelllog.moc"

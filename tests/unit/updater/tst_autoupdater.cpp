// AutoUpdater against the local update service, with a key pair made for the
// test build. Each test gets its own temporary directory (TMPDIR) and state
// directory (XDG_STATE_HOME), so the updater's downloads and its record of
// the last applied version never meet those of another test.
#include "updateplan.h"
#include "updatetestsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the updater sends as the digest of a file that does not exist; checkRequestAndUpToDate
// expects it as asarSum while velmora.asar is absent.
const char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Room for the instrumented build on two busy cores (a whole update cycle once
// took over 30 s there); a hang still fails.
constexpr int kWaitMs = 120000;

// Gives lower-case hex, the form the check URL uses. The row with upper-case checksums converts it
// itself.
QString hexSha(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Runs `fn` with the process's standard output going to a file; returns what
// was written.
template <typename Fn> QByteArray captureStdout(Fn fn)
{
    // Text still in the stdio buffer belongs to the real output; without this flush it would end
    // up in the file and in the returned bytes.
    std::fflush(stdout);
    // A writable array, because mkstemp puts the name it chose in place of the X characters; the
    // same array later serves to read and unlink the file.
    char path[] = "/tmp/velmora-stdout-XXXXXX";
    const int fd = mkstemp(path);
    const int saved = dup(1);
    dup2(fd, 1);
    fn();
    // Flushed while descriptor 1 still points at the file. After the second dup2 the buffered
    // output of fn would go to the real output and be missing from the result.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    const QByteArray out = readAll(QString::fromLatin1(path));
    unlink(path);
    return out;
}

} // namespace

// init() gives each test a fresh directory tree and an updater living on its own thread. A test
// then starts the service with the faults it wants, triggers a cycle, and compares the signals
// gathered by the recorder, the requests logged by the service and the files on disk. Calls to the
// updater's check and abort run on its thread later, so a test waits or settles before it looks at
// results.
class TestAutoUpdater : public QObject {
    Q_OBJECT

private:
    // TMPDIR as it was before the first test. init() goes back to it each time, since the value
    // set for one test points into a directory that is deleted with that test.
    QByteArray originalTmp;
    std::unique_ptr<QTemporaryDir> work;
    QString tmp; // the updater's temporary directory in this test
    QString state; // the updater's state directory (its "velmora" below XDG_STATE_HOME)
    QString files; // the service's folder
    std::unique_ptr<UpdaterOnThread> u;
    std::unique_ptr<UpdateService> service;

    // 27 bytes long. The stalled downloads below stop after half of it, 27 / 2 = 13 bytes, which
    // is how the tests recognise a partial file.
    const QByteArray serverJs = "console.log('new server');\n";
    // 70000 + 8 = 70008 bytes, the length that also appears in the announcedLength rows.
    const QByteArray asar = QByteArray(70000, 'a') + "asar-end";
    const QByteArray appImage = QByteArray(200000, 'x') + "appimage";

    QString appDir() const { return QCoreApplication::applicationDirPath(); }
    // Belongs to the current updater, so it must not be used between u.reset() and the making of a
    // new one.
    Recorder &rec() { return *u->recorder; }

    // The download directory the updater made for this run below `tmp`;
    // empty while there is none.
    QString dl() const
    {
        const QStringList made = QDir(tmp).entryList({"velmora-update-*"}, QDir::Dirs);
        // Also empty when there are several such directories. Tests that plant one or run two
        // updaters therefore list the directory themselves or take the path from the prepared
        // files.
        return made.size() == 1 ? tmp + "/" + made.first() : QString();
    }
    // How the last cycle ended, with the failure's own words if it failed.
    QString endedAs() { return rec().events.join(", ") + ": " + rec().message + " " + rec().detail.toString(); }
    QString lastAppliedFile() const { return state + "/last-applied-version"; }
    static int modeOf(const QString &path)
    {
        // lstat judges a link itself and not its target. The -1 for a missing path can never equal
        // an expected mode, so a file that is absent fails the comparison.
        struct stat st;
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }

    // Starts a service over the files folder, replacing any earlier one. Its base address is known
    // only afterwards, so endpoint() has to be called after this, and again after each restart.
    void startService(const QStringList &args)
    {
        service = std::make_unique<UpdateService>();
        QVERIFY2(service->start(files, args), qPrintable(service->failure));
    }
    QString endpoint() const { return service->base + QStringLiteral("/updater/check"); }
    // The check URL as the updater builds it, for the digests of the files in
    // the application directory right now.
    QString checkUrl(const QString &ep) const
    {
        // Adds its own question mark, so it fits only an endpoint without a query;
        // checkRequestAndUpToDate, whose endpoint has one, spells out its expected request
        // instead. The digests are taken at the time of the call, so the two files must not have
        // changed since the check was made.
        return ep + QStringLiteral("?serverSum=") + hexSha(readAll(appDir() + "/server.js"))
            + QStringLiteral("&asarSum=") + hexSha(readAll(appDir() + "/velmora.asar"))
            + QStringLiteral("&shellVersion=4.4.181");
    }
    // Waits for the end of a cycle but does not clear the recorder. A test that runs another cycle
    // clears it first, so that the end of the previous one is not taken for the end of the new
    // one.
    void runCheck(const QString &ep)
    {
        u->updater->checkForUpdates(ep, QStringLiteral("VelmoraTest/1"));
        QTRY_VERIFY_WITH_TIMEOUT(rec().ended(), kWaitMs);
    }
    // Runs everything already queued on the updater thread (three rounds: a
    // failure queues its cancellation behind it), then delivers the signals
    // it emitted here. Afterwards nothing more can arrive unless the network
    // brings it, so "nothing else happened" is checked without a fixed wait.
    void settle()
    {
        for (int round = 0; round < 3; ++round) {
            // The empty call returns only after everything queued before it has run. It blocks
            // this thread, so it works only because the updater lives on another one; on the same
            // thread it would wait for itself.
            QMetaObject::invokeMethod(
                u->updater.get(), [] {}, Qt::BlockingQueuedConnection);
            // Signals from the updater thread arrive here as posted events; without this the
            // recorder would not have them yet when the test compares.
            QCoreApplication::sendPostedEvents();
        }
    }

    // Keeps the updater thread busy until release(), so that calls made in
    // between are all queued before any of them runs, whatever the load.
    struct Hold {
        QSemaphore gate;
        bool released = false;
        void release()
        {
            released = true;
            gate.release();
        }
        // A failed check can leave a test before it calls release(). The updater thread would then
        // wait on the gate for good, and taking the updater down would hang, so the destructor
        // opens the gate itself.
        ~Hold()
        {
            if (!released)
                gate.release();
        }
    };
    // Returns once the updater thread is really stopped at the gate. The caller must keep the
    // returned object until then and beyond, because the queued function uses the semaphore inside
    // it.
    std::unique_ptr<Hold> holdUpdater()
    {
        auto hold = std::make_unique<Hold>();
        QSemaphore started;
        QSemaphore *gate = &hold->gate;
        QMetaObject::invokeMethod(
            u->updater.get(),
            [gate, &started] {
                started.release();
                gate->acquire();
            },
            Qt::QueuedConnection);
        // Needed for two reasons: the queued function refers to the local semaphore, which must
        // not go away before it is used, and only now is it certain that calls made by the test
        // will pile up behind the gate.
        started.acquire();
        return hold;
    }

private slots:
    void initTestCase()
    {
        originalTmp = qgetenv("TMPDIR");
        // A proxy named in these variables could otherwise come between the updater and the local
        // service.
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        // Nothing of ours may lie in the application directory at the start.
        QVERIFY(!QFile::exists(appDir() + "/server.js"));
        // cleanup() deletes both names after every test, so files lying here beforehand would be
        // lost. Their digests would also enter the check requests and change the expected answers.
        QVERIFY(!QFile::exists(appDir() + "/velmora.asar"));
    }

    void init()
    {
        // Has to precede the new QTemporaryDir: TMPDIR still names the directory of the previous
        // test, which cleanup() has deleted, and nothing could be created in it.
        if (originalTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", originalTmp);
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        tmp = work->filePath("tmp");
        files = work->filePath("files");
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QDir().mkpath(files));
        QVERIFY(writeFile(files + "/server.js", serverJs));
        QVERIFY(writeFile(files + "/velmora.asar", asar));
        QVERIFY(writeFile(files + "/Velmora-4.4.182.appimage", appImage));
        // Set after the work directory exists, as tmp lies inside it, and before the updater is
        // made, so that the updater sees only this test's directories. The comparison below
        // confirms that Qt follows the variable.
        qputenv("TMPDIR", tmp.toLocal8Bit());
        qputenv("XDG_STATE_HOME", work->filePath("state").toLocal8Bit());
        state = work->filePath("state/velmora");
        QCOMPARE(QDir::tempPath(), tmp);
        // The timeout is static and outlives an updater. The stalled row of failures() lowers it
        // to 700 ms, and without this reset the later tests would give up on slow transfers after
        // that time.
        AutoUpdater::setStallTimeoutForTests(120000);
        u = std::make_unique<UpdaterOnThread>();
    }

    void cleanup()
    {
        // The updater goes first: its end-of-run tidying still needs the temporary directory, and
        // a service that stopped before it could break a running transfer and cause an error
        // signal.
        u.reset();
        service.reset();
        // Runs after failed tests as well. A file left here would change the digests in the next
        // test's check, and with them the service's decision.
        QFile::remove(appDir() + "/server.js");
        QFile::remove(appDir() + "/velmora.asar");
        work.reset();
    }

    // The request: the endpoint's own query first, then both digests (of an
    // existing and of a missing file) and the version; the User-Agent header.
    // An up-to-date answer ends the cycle with checkFinished alone.
    void checkRequestAndUpToDate()
    {
        // The answer is forced because velmora.asar is missing here, so the digests alone would
        // not make the shell up to date.
        startService({QStringLiteral("--answer"), QStringLiteral("up-to-date")});
        QVERIFY(writeFile(appDir() + "/server.js", serverJs));
        // With a query already in the endpoint, the updater must join its own parameters with an
        // ampersand rather than a second question mark.
        const QString ep = endpoint() + QStringLiteral("?channel=beta");
        u->updater->checkForUpdates(ep, QStringLiteral("Mozilla/5.0 VelmoraShell/4.4.181"));
        QTRY_VERIFY_WITH_TIMEOUT(rec().events.contains("checkFinished"), kWaitMs);
        // checkFinished may not be the last thing to come; anything wrongly sent after it is
        // collected here, before the exact comparison of the events.
        settle();
        QCOMPARE(rec().events, QStringList{"checkFinished"});
        QCOMPARE(rec().check.toMap().value("upToDate"), QVariant(true));

        const QStringList reqs = service->requests("/updater/check");
        QCOMPARE(reqs.size(), 1);
        QCOMPARE(reqs.first(),
                 QStringLiteral("request GET /updater/check?channel=beta&serverSum=") + hexSha(serverJs)
                     + "&asarSum=" + kEmptySha + "&shellVersion=4.4.181 ua=Mozilla/5.0 VelmoraShell/4.4.181");

        // Idle again: the next check is accepted without abort().
        u->updater->checkForUpdates(ep, QStringLiteral("again"));
        QTRY_COMPARE_WITH_TIMEOUT(service->requests("/updater/check").size(), 2, kWaitMs);
    }

    // The service decides from the digests: with the application directory
    // holding exactly its files, the shell is up to date.
    void upToDateFromDigests()
    {
        startService({});
        QVERIFY(writeFile(appDir() + "/server.js", serverJs));
        QVERIFY(writeFile(appDir() + "/velmora.asar", asar));
        u->updater->checkForUpdates(endpoint(), QStringLiteral("ua"));
        QTRY_VERIFY_WITH_TIMEOUT(rec().events.contains("checkFinished"), kWaitMs);
        settle();
        QCOMPARE(rec().events, QStringList{"checkFinished"});
        QCOMPARE(rec().check.toMap().value("upToDate"), QVariant(true));
    }

    void updateCycle_data()
    {
        QTest::addColumn<QStringList>("serviceArgs");
        QTest::addColumn<bool>("forceFull");
        QTest::addColumn<QString>("descriptor"); // empty: the service builds it
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("lastApplied"); // recorded before the first cycle; empty: none

        // The order counts as well: the list that comes with the prepared signal is compared
        // element by element, server.js first.
        const QStringList partial{"server.js", "velmora.asar"};
        const QStringList full{"Velmora-4.4.182.appimage"};
        // The service's default descriptor names the shell version that main() sets, 4.4.181, so
        // only the two inner files need replacing. The next rows make it differ, leave it out or
        // override the choice.
        QTest::newRow("partial: same shell version") << QStringList{} << false << QString() << partial << QString();
        QTest::newRow("full: other shell version")
            << QStringList{"--shell-version", "4.4.100"} << false << QString() << full << QString();
        QTest::newRow("full: no shell version")
            << QStringList{"--no-shell-version"} << false << QString() << full << QString();
        QTest::newRow("full: forced") << QStringList{} << true << QString() << full << QString();
        QTest::newRow("redirected check and files")
            << QStringList{"--fault", "check-redirect", "--fault", "file-redirect"} << false << QString() << partial
            << QString();
        // Two kinds of placeholder: updateCycle fills {SUM:name} with the upper-case digest of the
        // file, while the doubled braces around base are left for the service.
        QTest::newRow("upper-case checksums")
            << QStringList{} << false << QString(R"({"version":"4.4.182","shellVersion":"4.4.181","files":{
                 "server.js":{"url":"{{base}}/files/server.js","checksum":"{SUM:server.js}"},
                 "velmora.asar":{"url":"{{base}}/files/velmora.asar","checksum":"{SUM:velmora.asar}"}}})")
            << partial << QString();
        // %2D is an encoded hyphen, so the download must be stored under the decoded name,
        // Velmora-4.4.182.appimage. The checksum placeholder uses the decoded name too, because it
        // is matched against the files on disk.
        QTest::newRow("percent-encoded name") << QStringList{} << true << QString(R"({"version":"4.4.182","files":{
                 "linux":{"url":"{{base}}/files/Velmora%2D4.4.182.appimage","checksum":"{sum:Velmora-4.4.182.appimage}"}}})")
                                              << full << QString();
        QTest::newRow("no entries: nothing prepared")
            << QStringList{} << false << QString(R"({"version":"4.4.182","shellVersion":"4.4.181","files":{}})")
            << QStringList{} << QString();
        // server.js lacks its url and velmora.asar its checksum, so both are passed over. The
        // linux entry is complete, but the matching shell version makes this a partial update,
        // which does not take it. The cycle still ends with prepared, with an empty list.
        QTest::newRow("entries without url or checksum: skipped")
            << QStringList{} << false << QString(R"({"version":"4.4.182","shellVersion":"4.4.181","files":{
                 "server.js":{"checksum":"{sum:server.js}"},
                 "velmora.asar":{"url":"{{base}}/files/velmora.asar"},
                 "linux":{"url":"{{base}}/files/Velmora-4.4.182.appimage","checksum":"{sum:Velmora-4.4.182.appimage}"}}})")
            << QStringList{} << QString();
        // Versions are dotted numbers: 4.4.99 lies below 4.4.182. The same
        // version may come again (files damaged since); a partial update
        // compares with the last applied version only.
        QTest::newRow("last applied 4.4.99: numbers, not text")
            << QStringList{} << false << QString() << partial << "4.4.99";
        QTest::newRow("last applied is this version") << QStringList{} << false << QString() << partial << "4.4.182";
        // 4.4 has fewer parts than 4.4.182 and must count as lower, not as unreadable or equal.
        QTest::newRow("full, last applied shorter")
            << QStringList{"--shell-version", "4.4.100"} << false << QString() << full << "4.4";
    }

    // Through to `prepared` with the files in the temporary directory; a
    // second cycle finds them there and downloads nothing.
    void updateCycle()
    {
        QFETCH(QStringList, serviceArgs);
        QFETCH(bool, forceFull);
        QFETCH(QString, descriptor);
        QFETCH(QStringList, expected);
        QFETCH(QString, lastApplied);

        // Written before the first cycle, in the form the updater itself uses: the version and a
        // newline. An empty column leaves the state directory uncreated, so the updater must then
        // make it.
        if (!lastApplied.isEmpty()) {
            QVERIFY(QDir().mkpath(state));
            QVERIFY(writeFile(lastAppliedFile(), lastApplied.toUtf8() + "\n"));
        }
        QStringList args = serviceArgs;
        if (!descriptor.isEmpty()) {
            for (const QString &name : QDir(files).entryList(QDir::Files)) {
                const QString sum = hexSha(readAll(files + "/" + name));
                // Digests are computed from the files at hand, so the rows hold no fixed checksums
                // and stay right when the test contents change.
                descriptor.replace("{sum:" + name + "}", sum).replace("{SUM:" + name + "}", sum.toUpper());
            }
            // Placed beside the served folder and not inside it, so the descriptor is not among
            // the files offered for download.
            QVERIFY(writeFile(work->filePath("desc.json"), descriptor.toUtf8()));
            args << "--descriptor" << work->filePath("desc.json");
        }
        startService(args);
        u->updater->setForceFullUpdate(forceFull);

        QStringList paths;
        QString runDir;
        int fetchedInFirstCycle = -1;
        for (int cycle = 1; cycle <= 2; ++cycle) {
            rec().clear();
            // Makes the updater idle whatever the previous cycle left behind, so that the check is
            // not dropped. In the first cycle this is an abort with nothing running, which must do
            // no harm.
            u->updater->abort();
            runCheck(endpoint());
            QVERIFY2(rec().events == (QStringList{"checkFinished", "prepared"}), qPrintable(endedAs()));
            QCOMPARE(rec().check.toMap().value("upToDate"), QVariant(false));
            if (cycle == 1) {
                // One private directory for the run, kept for the next cycle.
                runDir = dl();
                if (!expected.isEmpty())
                    QVERIFY(!runDir.isEmpty());
                // In the rows where nothing is prepared, the updater may or may not have made a
                // directory. If there is one, it must still be closed to other users.
                if (!runDir.isEmpty())
                    QCOMPARE(modeOf(runDir), 0700);
                for (const QString &name : expected)
                    paths << runDir + "/" + name;
            }
            // The second cycle has to work in the same directory; a fresh one would hold no files
            // and force a new download.
            QCOMPARE(dl(), runDir);
            QCOMPARE(QVariant(rec().files).toStringList(), paths);
            QCOMPARE(rec().version.toMap().value("version").toString(), QStringLiteral("4.4.182"));
            for (const QString &name : expected) {
                QCOMPARE(readAll(runDir + "/" + name), readAll(files + "/" + QUrl::fromPercentEncoding(name.toUtf8())));
                QCOMPARE(modeOf(runDir + "/" + name), 0600);
            }
            // The version handed over is recorded, privately; a cycle that
            // prepared nothing leaves the record as it was.
            if (expected.isEmpty()) {
                // Reading a record that does not exist gives an empty array, so this also proves
                // that none was created.
                QCOMPARE(readAll(lastAppliedFile()),
                         lastApplied.isEmpty() ? QByteArray() : lastApplied.toUtf8() + "\n");
            } else {
                QCOMPARE(readAll(lastAppliedFile()), QByteArray("4.4.182\n"));
                QCOMPARE(modeOf(lastAppliedFile()), 0600);
                // Hidden entries are listed too, so a helper file left over from writing the
                // record would show up here.
                QCOMPARE(QDir(state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                         QStringList{"last-applied-version"});
            }
            // Every file is fetched in the first cycle, and nothing again in
            // the second. (The network layer may resend a GET that met a
            // closing keep-alive connection, so the first count is a floor.)
            const int fetched = service->requests("/files/").size();
            // The service keeps running through both cycles and its request log only grows. An
            // unchanged count in the second cycle therefore means that no file was requested
            // again. In the rows that expect no files, the first count may be zero.
            if (cycle == 1) {
                QVERIFY(fetched >= expected.size());
                fetchedInFirstCycle = fetched;
            } else {
                QCOMPARE(fetched, fetchedInFirstCycle);
            }
        }
    }

    // A cycle started from a descriptor URL and its raw signature.
    void updateFromVersionDesc()
    {
        // An ordinary cycle runs first, only to obtain a descriptor address with a matching
        // signature from the service. The direct call is then made once with that signature and
        // once with a changed one.
        startService({});
        runCheck(endpoint());
        QCOMPARE(rec().events, (QStringList{"checkFinished", "prepared"}));
        const QVariantMap answer = rec().check.toMap();
        const QUrl descUrl(answer.value("versionDesc").toString());
        // The answer carries the signature as base64, while updateFromVersionDesc() takes the raw
        // bytes.
        const QByteArray signature = QByteArray::fromBase64(answer.value("signature").toByteArray());

        rec().clear();
        u->updater->abort();
        u->updater->updateFromVersionDesc(descUrl, signature);
        QTRY_VERIFY_WITH_TIMEOUT(rec().ended(), kWaitMs);
        // No checkFinished this time: the call skips the check request, so the recorder sees only
        // the end of the cycle.
        QCOMPARE(rec().events, QStringList{"prepared"});
        QCOMPARE(QVariant(rec().files).toStringList(), (QStringList{dl() + "/server.js", dl() + "/velmora.asar"}));

        QByteArray wrong = signature;
        // Flipping one bit always changes the byte, whatever its value, so the signature is
        // certain to be wrong while its length stays right.
        wrong[0] = char(wrong[0] ^ 0x01);
        rec().clear();
        u->updater->abort();
        u->updater->updateFromVersionDesc(descUrl, wrong);
        QTRY_VERIFY_WITH_TIMEOUT(rec().ended(), kWaitMs);
        QCOMPARE(rec().events, QStringList{"error"});
        QCOMPARE(rec().message, QStringLiteral("Unable to verify update signature"));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("serviceArgs");
        QTest::addColumn<QString>("setup"); // what else the row needs
        QTest::addColumn<QString>("descriptor"); // as in updateCycle
        QTest::addColumn<QString>("check"); // kind of checkFinished value, or "none"
        QTest::addColumn<QString>("message"); // {base}, {check}, {dl}, {state}, {port} filled in
        QTest::addColumn<QVariant>("detail");
        QTest::addColumn<bool>("filesRequested");

        // An invalid value stands for an error without a detail. failures() compares validity
        // before the number, so such a row cannot be satisfied by a detail of 0.
        const QVariant none;
        const QString sig = QStringLiteral("Unable to verify update signature");
        // Pairs a good server.js entry with a velmora.asar entry of the given address. There is a
        // single arg() call, so percent sequences such as %2E in the address are inserted as they
        // are and not taken for further place markers.
        auto partialWith = [](const QString &asarUrl) {
            return QString(R"({"version":"4.4.182","shellVersion":"4.4.181","files":{
                "server.js":{"url":"{{base}}/files/server.js","checksum":"{sum:server.js}"},
                "velmora.asar":{"url":"%1","checksum":"{sum:velmora.asar}"}}})")
                .arg(asarUrl);
        };
        const QString unsafe = QStringLiteral("Unsafe file name in update descriptor: ");

        // The answer arrived but could not be read, so checkFinished still comes, with an invalid
        // value, before the error. HTTP and connection failures below have no answer and bring the
        // error alone.
        QTest::newRow("check: not JSON") << QStringList{"--fault", "check-not-json"} << ""
                                         << ""
                                         << "invalid"
                                         << "Unable to understand response from checkForUpdates" << none << false;
        QTest::newRow("check: JSON array") << QStringList{"--fault", "check-array"} << ""
                                           << ""
                                           << "list"
                                           << "Unable to understand response from checkForUpdates" << none << false;
        QTest::newRow("check: HTTP 500") << QStringList{"--fault", "check-500"} << ""
                                         << ""
                                         << "none"
                                         << "Network error on checkForUpdates {check}"
                                         << QVariant(int(QNetworkReply::InternalServerError)) << false;
        // The endpoint contains a user name and password here, but the address expected in the
        // message has them removed.
        QTest::newRow("check: credentials kept out of the message")
            << QStringList{"--fault", "check-404"} << "credentials"
            << ""
            << "none"
            << "Network error on checkForUpdates {check}" << QVariant(int(QNetworkReply::ContentNotFoundError))
            << false;
        QTest::newRow("check: connection refused") << QStringList{} << "refused"
                                                   << ""
                                                   << "none"
                                                   << "Network error on checkForUpdates {check}"
                                                   << QVariant(int(QNetworkReply::ConnectionRefusedError)) << false;
        // In this row and the next three the descriptor must be rejected before any file is
        // requested, hence false in the last column.
        QTest::newRow("signature off by one byte") << QStringList{"--fault", "bad-signature"} << ""
                                                   << ""
                                                   << "map" << sig << none << false;
        QTest::newRow("descriptor off by one byte") << QStringList{"--fault", "tamper-desc"} << ""
                                                    << ""
                                                    << "map" << sig << none << false;
        QTest::newRow("empty signature") << QStringList{"--fault", "empty-signature"} << ""
                                         << ""
                                         << "map" << sig << none << false;
        QTest::newRow("no signature member") << QStringList{"--fault", "no-signature"} << ""
                                             << ""
                                             << "map" << sig << none << false;
        QTest::newRow("descriptor not an object")
            << QStringList{"--fault", "desc-not-object"} << ""
            << ""
            << "map"
            << "Unable to understand response from updateFromVersionDesc" << none << false;
        // The address is empty, so the expected message ends with the space that would precede it.
        QTest::newRow("answer without descriptor URL")
            << QStringList{"--fault", "no-version-desc"} << ""
            << ""
            << "map"
            << "Network error on updateFromVersionDesc " << QVariant(int(QNetworkReply::ProtocolUnknownError)) << false;
        QTest::newRow("descriptor: HTTP 404") << QStringList{"--fault", "desc-404"} << ""
                                              << ""
                                              << "map"
                                              << "Network error on updateFromVersionDesc {base}/updater/desc.json"
                                              << QVariant(int(QNetworkReply::ContentNotFoundError)) << false;
        // The file has to be downloaded completely before its digest can be wrong, so the service
        // does see file requests here. It also stays in the run's directory, which failures()
        // checks.
        QTest::newRow("checksum mismatch") << QStringList{"--fault", "file-corrupt"} << ""
                                           << ""
                                           << "map"
                                           << "Unable to verify checksum for file {dl}/server.js" << none << true;
        // Surplus data ends in the same detail as a body that is too short: either way the length
        // does not match the one announced.
        QTest::newRow("body longer than announced") << QStringList{"--fault", "file-long"} << ""
                                                    << ""
                                                    << "map"
                                                    << "Network error on downloadFinished {base}/files/server.js"
                                                    << QVariant(int(QNetworkReply::RemoteHostClosedError)) << true;
        QTest::newRow("download: HTTP 500") << QStringList{"--fault", "file-500"} << ""
                                            << ""
                                            << "map"
                                            << "Network error on downloadFinished {base}/files/server.js"
                                            << QVariant(int(QNetworkReply::InternalServerError)) << true;
        QTest::newRow("download: connection reset") << QStringList{"--fault", "file-reset"} << ""
                                                    << ""
                                                    << "map"
                                                    << "Network error on downloadFinished {base}/files/server.js"
                                                    << QVariant(int(QNetworkReply::RemoteHostClosedError)) << true;
        QTest::newRow("download: closed before the announced length")
            << QStringList{"--fault", "file-short"} << ""
            << ""
            << "map"
            << "Network error on downloadFinished {base}/files/server.js"
            << QVariant(int(QNetworkReply::RemoteHostClosedError)) << true;
        // The setup lowers the stall timeout to 700 ms, so the row does not have to wait for the
        // 120 seconds set by init().
        QTest::newRow("download: stalled, given up") << QStringList{"--fault", "file-stall"} << "stall"
                                                     << ""
                                                     << "map"
                                                     << "Network error on downloadFinished {base}/files/server.js"
                                                     << QVariant(int(QNetworkReply::TimeoutError)) << true;
        QTest::newRow("temporary directory missing")
            << QStringList{} << "no tmp"
            << ""
            << "map"
            << "error opening file server.js for download: no temporary directory" << none << false;
        // server.js is in order in this descriptor and still must not be requested: the names of
        // all entries are checked before the first download starts. That holds for the other name
        // rows as well.
        QTest::newRow("unsafe name: ..") << QStringList{} << "" << partialWith("{{base}}/files/..") << "map"
                                         << unsafe + ".." << none << false;
        // %2E%2E decodes to two dots. The name must be judged after decoding, and the message
        // shows the decoded form.
        QTest::newRow("unsafe name: encoded ..")
            << QStringList{} << "" << partialWith("{{base}}/files/%2E%2E") << "map" << unsafe + ".." << none << false;
        QTest::newRow("unsafe name: .") << QStringList{} << "" << partialWith("{{base}}/files/.") << "map"
                                        << unsafe + "." << none << false;
        QTest::newRow("unsafe name: empty")
            << QStringList{} << "" << partialWith("{{base}}/files/") << "map" << unsafe << none << false;
        // The backslashes, encoded as %5C, count as unsafe here on Linux too, although they do not
        // separate directories on it.
        QTest::newRow("unsafe name: backslash")
            << QStringList{} << "" << partialWith("{{base}}/files/..%5C..%5Cvelmora.asar") << "map"
            << unsafe + "..\\..\\velmora.asar" << none << false;
        // The expected text is joined with QChar(0) because a plain literal would end at the null
        // character. The whole name, null included, must appear in the message.
        QTest::newRow("unsafe name: control character")
            << QStringList{} << "" << partialWith("{{base}}/files/velmora%00.asar") << "map"
            << unsafe + QStringLiteral("velmora") + QChar(0) + ".asar" << none << false;
        // The name itself is harmless, but in a partial update it has to equal the key of its
        // entry; otherwise one file could be delivered in place of another.
        QTest::newRow("partial file under another name")
            << QStringList{} << "" << partialWith("{{base}}/files/other.asar") << "map"
            << "File name in update descriptor does not match its entry: other.asar listed as velmora.asar" << none
            << false;

        // Validly signed descriptors that would take the shell back.
        const QString older = QStringLiteral("Refusing update to version ");
        // 4.4.180 is compared with the version set in main(), 4.4.181. There is no record of a
        // last applied version here, so the running version alone decides.
        QTest::newRow("older full update")
            << QStringList{"--shell-version", "4.4.100", "--version", "4.4.180"} << ""
            << ""
            << "map" << older + "4.4.180, older than the running version 4.4.181" << none << false;
        QTest::newRow("partial update older than the last applied")
            << QStringList{} << "last=4.4.183"
            << ""
            << "map" << older + "4.4.182, older than the last applied version 4.4.183" << none << false;
        // 4.4.190 is newer than the running 4.4.181, so only the recorded 4.4.200 can cause the
        // refusal: a full update has to pass both comparisons.
        QTest::newRow("full update older than the last applied")
            << QStringList{"--shell-version", "4.4.100", "--version", "4.4.190"} << "last=4.4.200"
            << ""
            << "map" << older + "4.4.190, older than the last applied version 4.4.200" << none << false;
        // Compared part by part, 10 is above 9, so 4.10 wins although 4.9.0 has more parts.
        // Compared as text, 4.9.0 would come out higher and be accepted.
        QTest::newRow("last applied 4.10 above 4.9")
            << QStringList{"--version", "4.9.0"} << "last=4.10"
            << ""
            << "map" << older + "4.9.0, older than the last applied version 4.10" << none << false;
        QTest::newRow("version not dotted numbers")
            << QStringList{"--version", "4.4.182-beta"} << ""
            << ""
            << "map"
            << "Refusing update: unreadable version in update descriptor" << none << false;
        QTest::newRow("no version") << QStringList{} << "" << QString(R"({"shellVersion":"4.4.181","files":{
                 "server.js":{"url":"{{base}}/files/server.js","checksum":"{sum:server.js}"},
                 "velmora.asar":{"url":"{{base}}/files/velmora.asar","checksum":"{sum:velmora.asar}"}}})")
                                    << "map"
                                    << "Refusing update: unreadable version in update descriptor" << none << false;
        // A record that cannot be read stops the update. Treating it as absent would let an older
        // version through whenever the record was damaged.
        QTest::newRow("record of the last version unreadable")
            << QStringList{} << "last=garbage"
            << ""
            << "map"
            << "Unable to read the last applied version: {state}/last-applied-version: not a version" << none << false;

        // The check answer is not signed: over plain http it may only name a
        // descriptor on its own origin (or any over https).
        const QString url =
            QStringLiteral("Refusing update descriptor URL %1: neither https nor the check endpoint's origin");
        // localhost reaches this same machine, but it is another host name than the endpoint's and
        // so another origin. The service fills the doubled braces in the argument, failures() the
        // single ones in the message.
        QTest::newRow("descriptor URL: plain http, other host")
            << QStringList{"--desc-url", "http://localhost:{{port}}/updater/desc.json"} << ""
            << ""
            << "map" << url.arg("http://localhost:{port}/updater/desc.json") << none << false;
        QTest::newRow("descriptor URL: plain http, other port")
            << QStringList{"--desc-url", "http://127.0.0.1:1/updater/desc.json"} << ""
            << ""
            << "map" << url.arg("http://127.0.0.1:1/updater/desc.json") << none << false;
        QTest::newRow("descriptor URL: a local file") << QStringList{"--desc-url", "file:///etc/hostname"} << ""
                                                      << ""
                                                      << "map" << url.arg("file:///etc/hostname") << none << false;
        // The refused connection is the proof here: the address passed the origin rule, and the
        // updater really tried to fetch it.
        QTest::newRow("descriptor URL: https elsewhere is fetched")
            << QStringList{"--desc-url", "https://127.0.0.1:1/updater/desc.json"} << ""
            << ""
            << "map"
            << "Network error on updateFromVersionDesc https://127.0.0.1:1/updater/desc.json"
            << QVariant(int(QNetworkReply::ConnectionRefusedError)) << false;
    }

    // Each failure: its message and detail, checkFinished only where an answer
    // arrived, nothing prepared; afterwards the updater is idle again.
    void failures()
    {
        QFETCH(QStringList, serviceArgs);
        QFETCH(QString, setup);
        QFETCH(QString, descriptor);
        QFETCH(QString, check);
        QFETCH(QString, message);
        QFETCH(QVariant, detail);
        QFETCH(bool, filesRequested);

        QStringList args = serviceArgs;
        if (!descriptor.isEmpty()) {
            for (const QString &name : QDir(files).entryList(QDir::Files))
                descriptor.replace("{sum:" + name + "}", hexSha(readAll(files + "/" + name)));
            QVERIFY(writeFile(work->filePath("desc.json"), descriptor.toUtf8()));
            args << "--descriptor" << work->filePath("desc.json");
        }
        // Must be set before the cycle starts; init() puts the long timeout back for the next row.
        if (setup == "stall")
            AutoUpdater::setStallTimeoutForTests(700);
        // The directory disappears after the updater was made but before the check, so the failure
        // has to surface when the download directory is needed.
        if (setup == "no tmp")
            QVERIFY(QDir(tmp).removeRecursively());
        QByteArray recorded; // the record of the last applied version before the cycle
        if (setup.startsWith("last=")) {
            // Cuts off the five characters of the prefix: last=4.4.183 leaves 4.4.183. The bytes
            // are kept to verify at the end that the failed cycle did not touch the record.
            recorded = setup.mid(5).toUtf8() + "\n";
            QVERIFY(QDir().mkpath(state));
            QVERIFY(writeFile(lastAppliedFile(), recorded));
        }
        startService(args);

        QString ep = endpoint();
        if (setup == "credentials")
            ep.replace("http://", "http://user:secret@");
        if (setup == "refused")
            ep = QStringLiteral("http://127.0.0.1:1/updater/check");
        runCheck(ep);

        QStringList events;
        if (check != "none")
            events << "checkFinished";
        events << "error";
        // Events sent after the error would be a fault in themselves, so everything still queued
        // is delivered before the list is compared.
        settle();
        QCOMPARE(rec().events, events);
        if (check == "invalid")
            QVERIFY(!rec().check.isValid());
        if (check == "list")
            QCOMPARE(rec().check.toList(), (QVariantList{1, 2, 3}));
        if (check == "map")
            QCOMPARE(rec().check.toMap().value("upToDate"), QVariant(false));

        QString ref = checkUrl(ep);
        ref.replace("user:secret@", "");
        // Filled in only now, because the download directory gets its name during the cycle. Where
        // none was made, dl() is empty, but the messages of those rows do not mention it.
        message.replace("{check}", ref)
            .replace("{base}", service->base)
            .replace("{dl}", dl())
            .replace("{state}", state)
            .replace("{port}", QUrl(service->base).port() > 0 ? QString::number(QUrl(service->base).port()) : "?");
        QCOMPARE(rec().message, message);
        QVERIFY(!rec().message.contains("secret"));
        // An invalid detail converts to 0, so the numbers alone could not tell a missing detail
        // from a zero one.
        QCOMPARE(rec().detail.isValid(), detail.isValid());
        if (detail.isValid())
            QCOMPARE(rec().detail.toInt(), detail.toInt());
        QCOMPARE(!service->requests("/files/").isEmpty(), filesRequested);
        if (message.startsWith("Unable to verify checksum"))
            QVERIFY(QFile::exists(dl() + "/server.js")); // kept for inspection, reused if right later
        // A descriptor URL refused is never fetched; no failure records a version.
        if (message.startsWith("Refusing update descriptor URL"))
            QCOMPARE(service->requests("/updater/desc.json"), QStringList());
        // Rows without a record expect an empty result, so this also shows that a failed cycle
        // creates none.
        QCOMPARE(readAll(lastAppliedFile()), recorded);

        // The failure cancelled the cycle: a new check goes out at once.
        if (setup != "refused") {
            // The request arriving is proof enough that the updater took the check without an
            // abort(). The refused row is left out because its endpoint has no service to count
            // requests.
            const int before = service->requests("/updater/check").size();
            rec().clear();
            u->updater->checkForUpdates(ep, QStringLiteral("again"));
            QTRY_COMPARE_WITH_TIMEOUT(service->requests("/updater/check").size(), before + 1, kWaitMs);
        }
    }

    // While a download hangs: a second check is dropped; abort() emits nothing,
    // keeps the partial file and makes the updater idle again.
    void abortDuringDownload()
    {
        startService({"--fault", "file-stall"});
        u->updater->checkForUpdates(endpoint(), QStringLiteral("ua"));
        // The service reports that it has stopped sending, and the size is then awaited too, since
        // the 13 bytes may reach the disk a little later than that report.
        QTRY_VERIFY_WITH_TIMEOUT(!service->output().filter("stalled").isEmpty(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!dl().isEmpty(), kWaitMs);
        const QString partial = dl() + "/server.js";
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), qint64(serverJs.size() / 2), kWaitMs);

        // Nothing signals that this check is dropped. It is proved further down, by the absence of
        // its User-Agent among the requests.
        u->updater->checkForUpdates(endpoint(), QStringLiteral("second"));

        u->updater->abort();
        settle();
        // The single event dates from before the download began; the abort added neither an error
        // nor prepared.
        QCOMPARE(rec().events, QStringList{"checkFinished"});
        QCOMPARE(readAll(partial), serverJs.left(serverJs.size() / 2));

        // The second check, had it been taken, went out before the third.
        u->updater->checkForUpdates(endpoint(), QStringLiteral("third"));
        // Once the third request is logged, a second one would have been logged as well, so the
        // count of two can be trusted without a fixed wait.
        QTRY_COMPARE_WITH_TIMEOUT(service->requests("/updater/check").filter(" ua=third").size(), 1, kWaitMs);
        const QStringList checks = service->requests("/updater/check");
        QCOMPARE(checks.size(), 2);
        QVERIFY(checks.filter(" ua=second").isEmpty());
    }

    // abort() then a check while idle: the abort runs first and clears the
    // flag, so the cycle runs with it clear and a later check is taken. That
    // check replaces the running cycle rather than mixing with it.
    void checkAfterAbortWhileIdle()
    {
        startService({"--fault", "file-stall"});
        // Both calls are queued before the abort runs, as when the schedule
        // makes them back to back; otherwise the abort may run first and the
        // cycle would keep the flag.
        std::unique_ptr<Hold> hold = holdUpdater();
        u->updater->abort();
        u->updater->checkForUpdates(endpoint(), QStringLiteral("first"));
        hold->release();
        // The first cycle now hangs in its download of server.js. The next check arrives while it
        // is still running and must be taken all the same.
        QTRY_COMPARE_WITH_TIMEOUT(service->output().filter("stalled").size(), 1, kWaitMs);
        u->updater->checkForUpdates(endpoint(), QStringLiteral("second"));
        QTRY_COMPARE_WITH_TIMEOUT(service->output().filter("stalled").size(), 2, kWaitMs);
        settle();
        QCOMPARE(service->requests("/updater/check").size(), 2);
        QCOMPARE(rec().events, (QStringList{"checkFinished", "checkFinished"}));
        // Again exactly 13 bytes. Had the replaced transfer gone on writing to the same file, the
        // size or the content would be different.
        QCOMPARE(readAll(dl() + "/server.js"), serverJs.left(serverJs.size() / 2));
        // No transfer of the first cycle is left behind: once the running one
        // is cancelled, the service going away reports nothing.
        u->updater->abort();
        settle();
        // Stopping the service breaks any connection that is still open, so a transfer forgotten
        // by the updater would now report an error.
        service->stop();
        // Only the network could bring an event now: give it a moment.
        QTest::qWait(1000);
        settle();
        QCOMPARE(rec().events, (QStringList{"checkFinished", "checkFinished"}));
    }

    // Whatever other users (or an earlier run) left in the shared temporary
    // directory under the downloads' names is neither in the way nor written
    // through: a file of another user, a link to a file of ours, a directory.
    void plantedEntriesDoNotBlock()
    {
        const QString victim = work->filePath("victim");
        QVERIFY(writeFile(victim, "keep"));
        QVERIFY(writeFile(tmp + "/server.js", "planted"));
        // Only root can give the file to another user. In an ordinary run it stays ours, and the
        // row then covers just a foreign file lying in the way.
        if (::geteuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(tmp + "/server.js").constData(), 65534, 65534), 0);
        QVERIFY(QFile::link(victim, tmp + "/velmora.asar"));
        QVERIFY(QDir(tmp).mkdir("Velmora-4.4.182.appimage"));
        // A directory of the download directory's own kind, left by another run.
        QVERIFY(QDir(tmp).mkdir("velmora-update-left"));
        // Holds exactly the right content, so an updater that searched for matching files would be
        // tempted to use it. It must still download into its own directory.
        QVERIFY(writeFile(tmp + "/velmora-update-left/server.js", serverJs));

        startService({});
        // The partial round meets the planted server.js and velmora.asar, the full round the
        // planted directory with the name of the AppImage.
        for (const bool full : {false, true}) {
            rec().clear();
            u->updater->setForceFullUpdate(full);
            u->updater->abort();
            runCheck(endpoint());
            QVERIFY2(rec().events == (QStringList{"checkFinished", "prepared"}), qPrintable(endedAs()));
            const QStringList prepared = QVariant(rec().files).toStringList();
            QCOMPARE(prepared.size(), full ? 1 : 2);
            for (const QString &p : prepared) {
                QCOMPARE(QFileInfo(p).path(), QFileInfo(prepared.first()).path());
                QVERIFY2(QFileInfo(p).path() != tmp && QFileInfo(p).path() != tmp + "/velmora-update-left",
                         qPrintable(p));
                QCOMPARE(readAll(p), readAll(files + "/" + QFileInfo(p).fileName()));
            }
        }
        // The content is unchanged, so nothing was written through the link that carries the name
        // of a download.
        QCOMPARE(readAll(victim), QByteArray("keep"));
        QCOMPARE(readAll(tmp + "/server.js"), QByteArray("planted"));
        QVERIFY(QFileInfo(tmp + "/Velmora-4.4.182.appimage").isDir());
    }

    // At the end of the run the downloads go, except the files handed over
    // last: an installer may still be waiting to run.
    void runEndKeepsHandedOverFiles()
    {
        startService({"--fault", "file-corrupt"});
        runCheck(endpoint());
        QCOMPARE(rec().events.last(), QStringLiteral("error"));
        const QString runDir = dl();
        QVERIFY(QFile::exists(runDir + "/server.js")); // the corrupt one, kept for the run
        service.reset();

        u->updater->setForceFullUpdate(true);
        startService({});
        rec().clear();
        u->updater->abort();
        runCheck(endpoint());
        QCOMPARE(rec().events, (QStringList{"checkFinished", "prepared"}));
        // The second cycle works in the directory of the first, so the corrupt server.js still
        // lies beside the prepared file when the run ends.
        QCOMPARE(QVariant(rec().files).toStringList(), QStringList{runDir + "/Velmora-4.4.182.appimage"});

        // Destroying the updater triggers the tidying that is tested here. rec() is unusable until
        // the next updater has been made.
        u.reset(); // the run ends
        QCOMPARE(QDir(runDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"Velmora-4.4.182.appimage"});
        QCOMPARE(readAll(runDir + "/Velmora-4.4.182.appimage"), appImage);

        // With nothing handed over, nothing of the run is left.
        u = std::make_unique<UpdaterOnThread>();
        startService({"--fault", "file-corrupt"});
        runCheck(endpoint());
        QCOMPARE(rec().events.last(), QStringLiteral("error"));
        const QStringList made = QDir(tmp).entryList({"velmora-update-*"}, QDir::Dirs);
        // The directory kept from the first run and the one of the second. dl() would return an
        // empty string for two, so they are listed directly.
        QCOMPARE(made.size(), 2);
        u.reset();
        // Only the first run's directory remains: the second run handed nothing over, so its
        // directory went together with the corrupt file.
        QCOMPARE(QDir(tmp).entryList({"velmora-update-*"}, QDir::Dirs), QStringList{QFileInfo(runDir).fileName()});
    }

    // abort() while idle changes nothing and emits nothing.
    void abortWhileIdle()
    {
        startService({});
        u->updater->abort();
        settle();
        QVERIFY(rec().events.isEmpty());
        runCheck(endpoint());
        QCOMPARE(rec().events, (QStringList{"checkFinished", "prepared"}));
    }

    // The length a finished download is held to. After a redirect Qt may
    // have appended the final response's headers to the redirect's.
    void announcedLength_data()
    {
        QTest::addColumn<QByteArray>("contentLength");
        QTest::addColumn<QByteArray>("transferEncoding");
        QTest::addColumn<bool>("redirected");
        QTest::addColumn<qlonglong>("expected");
        QTest::newRow("plain") << QByteArray("70008") << QByteArray() << false << 70008LL;
        QTest::newRow("empty body") << QByteArray("0") << QByteArray() << false << 0LL;
        QTest::newRow("none") << QByteArray() << QByteArray() << false << -1LL;
        // After a redirect the last value in the list belongs to the final response, so 0 is
        // passed over and 70008 counts.
        QTest::newRow("redirected, the redirect's kept") << QByteArray("0, 70008") << QByteArray() << true << 70008LL;
        QTest::newRow("two redirects kept") << QByteArray("0,12, 70008") << QByteArray() << true << 70008LL;
        QTest::newRow("redirected, not kept") << QByteArray("70008") << QByteArray() << true << 70008LL;
        // A chunked body has no length known beforehand, so the result is -1 even though a number
        // is present.
        QTest::newRow("redirected to chunks") << QByteArray("0") << QByteArray("chunked") << true << -1LL;
        QTest::newRow("chunks") << QByteArray("12") << QByteArray("chunked") << false << -1LL;
        QTest::newRow("one length repeated") << QByteArray("12, 12") << QByteArray() << false << 12LL;
        // The same header as in the redirected row above gives -1 here: without a redirect,
        // nothing explains two different values. Two equal ones, as in the row before, agree and
        // are accepted.
        QTest::newRow("two lengths, no redirect") << QByteArray("0, 70008") << QByteArray() << false << -1LL;
        // The last value is the one that counts, and it is empty. The result must be -1 and not a
        // return to the 0 before it.
        QTest::newRow("empty value in a list") << QByteArray("0, ") << QByteArray() << true << -1LL;
        QTest::newRow("not a number") << QByteArray("12abc") << QByteArray() << false << -1LL;
        // Only digits are allowed, so a sign is rejected even where a number parser would accept
        // it.
        QTest::newRow("signed") << QByteArray("+12") << QByteArray() << false << -1LL;
        QTest::newRow("negative") << QByteArray("-1") << QByteArray() << false << -1LL;
        // Twenty digits exceed the range of a signed 64-bit number and must give -1, not a wrapped
        // or clipped value.
        QTest::newRow("too large") << QByteArray("99999999999999999999") << QByteArray() << false << -1LL;
    }
    void announcedLength()
    {
        QFETCH(QByteArray, contentLength);
        QFETCH(QByteArray, transferEncoding);
        QFETCH(bool, redirected);
        QFETCH(qlonglong, expected);
        // The cast brings the result to the type of the fetched column, since QCOMPARE wants both
        // sides to have the same type.
        QCOMPARE(qlonglong(updateplan::announcedLength(contentLength, transferEncoding, redirected)), expected);
    }

    void verifySignature_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QByteArray>("printed");

        const QByteArray data = "{\"version\":\"4.4.182\"}\n";
        QByteArray good;
        {
            // The signature is made by the openssl program with the test key, so the check is
            // measured against an independent implementation. The files are needed only inside
            // this block; good keeps the bytes.
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString in = dir.filePath("data"), out = dir.filePath("sig");
            QVERIFY(writeFile(in, data));
            QProcess p;
            p.start(VELMORA_TEST_OPENSSL, {"dgst", "-sha256", "-sign", VELMORA_TEST_PRIVATE_KEY, "-out", out, in});
            QVERIFY(p.waitForFinished(30000));
            QCOMPARE(p.exitCode(), 0);
            good = readAll(out);
            QCOMPARE(good.size(), 512);
        }
        QByteArray flippedData = data;
        // Index 2 is the v of version, after the brace and the quote. The data keeps its length
        // and stays readable, so only the signature can reveal the change.
        flippedData[2] = 'V';
        QByteArray flippedSig = good;
        flippedSig[100] = char(flippedSig[100] ^ 0x80);
        // Only the beginning of the printed line is fixed; the error number after it is not
        // compared.
        const QByteArray final = "EVP_DigestVerifyFinal failed, error 0x";

        QTest::newRow("valid") << data << good << 0 << QByteArray();
        QTest::newRow("data off by one byte") << flippedData << good << 1 << final;
        QTest::newRow("signature off by one bit") << data << flippedSig << 1 << final;
        QTest::newRow("signature cut short") << data << good.left(511) << 1 << final;
        QTest::newRow("signature longer") << data << good + 'x' << 1 << final;
        // Empty input is a result of its own: -1 with nothing printed, as opposed to 1 with a
        // message for a signature that does not match.
        QTest::newRow("empty data") << QByteArray() << good << -1 << QByteArray();
        QTest::newRow("empty signature") << data << QByteArray() << -1 << QByteArray();
    }

    void verifySignature()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, signature);
        QFETCH(int, expected);
        QFETCH(QByteArray, printed);
        // None of the three possible results, so a call that did not deliver one cannot pass by
        // chance.
        int result = 99;
        const QByteArray out = captureStdout([&] {
            result = AutoUpdater::verifySignature(
                data.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(data.constData()),
                std::size_t(data.size()),
                signature.isEmpty() ? nullptr : reinterpret_cast<const unsigned char *>(signature.constData()),
                std::size_t(signature.size()));
        });
        QCOMPARE(result, expected);
        // For the valid and the empty rows, silence is part of the expectation. Otherwise the
        // output must begin with the known text and end with a newline.
        if (printed.isEmpty())
            QCOMPARE(out, QByteArray());
        else
            QVERIFY2(out.startsWith(printed) && out.endsWith("\n"), out.constData());
    }

    void fileSha256_data()
    {
        QTest::addColumn<int>("size"); // -1: no file
        QTest::newRow("missing file") << -1;
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        // The sizes lie just below, on and just above 8192 bytes, and the later ones add a short
        // tail after full blocks, so that a mistake at the edge of a read of that size shows up.
        QTest::newRow("block less one") << 8191;
        QTest::newRow("one block") << 8192;
        QTest::newRow("block and one") << 8193;
        QTest::newRow("several blocks and a tail") << 3 * 8192 + 5;
        QTest::newRow("1 MiB and 3") << (1 << 20) + 3;
    }

    void fileSha256()
    {
        QFETCH(int, size);
        const QString path = tmp + "/digest.bin";
        QByteArray content;
        if (size >= 0) {
            content.resize(size);
            // i * 131 alone repeats every 256 bytes, which would make all blocks of 8192 bytes
            // identical. Adding i / 8192 shifts each block by one, so a block that is skipped,
            // repeated or swapped changes the digest.
            for (int i = 0; i < size; ++i)
                content[i] = char((i * 131 + i / 8192) & 0xff);
            QVERIFY(writeFile(path, content));
        }
        const QByteArray digest = AutoUpdater::fileSha256(path);
        QCOMPARE(digest.size(), 32);
        // For the missing file content is still empty, so the expected digest is that of no data:
        // the method reports no error for it.
        QCOMPARE(digest, QCryptographicHash::hash(content, QCryptographicHash::Sha256));
    }

    void isInstalledDir_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QStringList>("env"); // NAME=VALUE
        QTest::addColumn<bool>("installed");
        const QString local = "C:\\Users\\ann\\AppData\\Local";
        QTest::newRow("below LOCALAPPDATA")
            << local + "\\Programs\\Velmora" << QStringList{"LOCALAPPDATA=" + local} << true;
        // The comparison respects case: the same folder written in lower case does not count as a
        // prefix.
        QTest::newRow("LOCALAPPDATA in other case")
            << local + "\\Programs\\Velmora" << QStringList{"LOCALAPPDATA=" + local.toLower()} << false;
        QTest::newRow("below ProgramFiles")
            << "C:\\Program Files\\Velmora" << QStringList{"ProgramFiles=C:\\Program Files"} << true;
        // One matching variable is enough. ProgramFiles points elsewhere here, and the folder is
        // recognised through the other one.
        QTest::newRow("below ProgramFiles(x86)")
            << "C:\\Program Files (x86)\\Velmora"
            << QStringList{"ProgramFiles=D:\\Other", "ProgramFiles(x86)=C:\\Program Files (x86)"} << true;
        // A variable that is set but empty is a prefix of each path, even of one that has nothing
        // to do with it. This differs from a variable that is not set at all.
        QTest::newRow("empty value matches all") << "/home/ann/build" << QStringList{"ProgramFiles="} << true;
        QTest::newRow("elsewhere on Windows")
            << "D:\\portable\\Velmora" << QStringList{"LOCALAPPDATA=" + local} << false;
        QTest::newRow("bundle in /Applications") << "/Applications/Velmora.app/Contents/MacOS" << QStringList{} << true;
        QTest::newRow("bundle in a home folder") << "/Users/ann/Velmora.app/Contents/MacOS" << QStringList{} << false;
        // Lying below /Applications is not sufficient; the row before last differs from this one
        // by having an .app bundle in its path.
        QTest::newRow("plain folder in /Applications") << "/Applications/Velmora/bin" << QStringList{} << false;
        QTest::newRow("AppImage mount") << "/tmp/.mount_VelmorQx81zA" << QStringList{} << true;
        QTest::newRow("mount name not at the start") << "/var/tmp/.mount_Velmor" << QStringList{} << false;
        QTest::newRow("build directory") << "/work/main/build/app" << QStringList{} << false;
    }

    void isInstalledDir()
    {
        QFETCH(QString, dir);
        QFETCH(QStringList, env);
        QFETCH(bool, installed);
        QProcessEnvironment e;
        // Splits at the first equals sign only: the name is the part before it and the value
        // everything after, so ProgramFiles= inserts a variable with an empty value.
        for (const QString &kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        QCOMPARE(AutoUpdater::isInstalledDir(dir, e), installed);
    }

    // The slot itself reads the live environment and the program's own
    // directory; a copy run from an AppImage-like mount point is installed.
    void isInstalled_data()
    {
        QTest::addColumn<QString>("where"); // "here" or "mount"
        QTest::addColumn<QString>("localAppData"); // "-": unset
        QTest::addColumn<bool>("installed");
        QTest::newRow("here, no variables") << "here"
                                            << "-" << false;
        QTest::newRow("here, LOCALAPPDATA is a prefix") << "here"
                                                        << "APPDIR-PARENT" << true;
        QTest::newRow("here, LOCALAPPDATA in upper case") << "here"
                                                          << "APPDIR-UPPER" << false;
        QTest::newRow("copy in /tmp/.mount_*") << "mount"
                                               << "-" << true;
    }

    void isInstalled()
    {
        QFETCH(QString, where);
        QFETCH(QString, localAppData);
        QFETCH(bool, installed);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Taken out of the child's environment first, so that variables on the machine running the
        // test cannot decide the result.
        for (const char *v : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"})
            env.remove(v);
        QString value = localAppData;
        // The parent of the application directory is by construction a prefix of it, wherever the
        // build happens to lie.
        if (value == "APPDIR-PARENT")
            value = QFileInfo(appDir()).path();
        if (value == "APPDIR-UPPER")
            value = appDir().toUpper();
        if (value != "-")
            env.insert("LOCALAPPDATA", value);
        // The upper-case row proves something only if the path contains lower-case letters;
        // otherwise both spellings would be the same and the row would match.
        QVERIFY(appDir() != appDir().toUpper());

        QString program = QCoreApplication::applicationFilePath();
        std::unique_ptr<QTemporaryDir> mount;
        // The program's own directory cannot be changed in a running process. A copy is therefore
        // put below a path that looks like an AppImage mount and started from there.
        if (where == "mount") {
            mount = std::make_unique<QTemporaryDir>("/tmp/.mount_velmoraXXXXXX");
            QVERIFY(mount->isValid());
            const QString copy = mount->filePath("tst_autoupdater");
            QVERIFY(QFile::copy(program, copy));
            program = copy;
        }
        QProcess p;
        p.setProcessEnvironment(env);
        // main() recognises this argument, prints 1 or 0 and leaves before any test runs, so the
        // child does not start the suite again.
        p.start(program, {"--print-installed"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput().trimmed(), installed ? QByteArray("1") : QByteArray("0"));
    }

    // The package's marker beside the executable, and only there, makes a
    // copy package-managed.
    void isPackageManaged_data()
    {
        QTest::addColumn<QString>("marker"); // where the marker goes, relative to the copy's directory
        QTest::addColumn<bool>("managed");
        QTest::newRow("no marker") << QString() << false;
        QTest::newRow("marker beside the executable") << "package-managed" << true;
        QTest::newRow("marker one level up") << "../package-managed" << false;
        QTest::newRow("another name") << "package-managed.txt" << false;
    }

    void isPackageManaged()
    {
        QFETCH(QString, marker);
        QFETCH(bool, managed);
        // Two levels deep, so that the marker placed one level up still lands inside the test's
        // own work directory.
        const QString dir = work->filePath("lib/velmora");
        QVERIFY(QDir().mkpath(dir));
        const QString copy = dir + "/tst_autoupdater";
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        // The marker is written empty: its presence beside the executable decides, not its
        // content.
        if (!marker.isEmpty())
            QVERIFY(writeFile(dir + "/" + marker, ""));
        QProcess p;
        p.start(copy, {"--print-package-managed"});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput().trimmed(), managed ? QByteArray("1") : QByteArray("0"));
    }

    void moveFileToAppDir_data()
    {
        QTest::addColumn<QString>("source"); // "tmp", "shm", "relative", "missing", "appdir"
        QTest::addColumn<bool>("existing"); // a file of that name already in the application directory
        QTest::addColumn<bool>("result");
        QTest::newRow("new file") << "tmp" << false << true;
        QTest::newRow("replaces an existing file") << "tmp" << true << true;
        QTest::newRow("from another file system") << "shm" << true << true;
        QTest::newRow("relative to the working directory") << "relative" << false << true;
        QTest::newRow("missing source") << "missing" << true << false;
        QTest::newRow("already in the application directory") << "appdir" << true << true;
    }

    void moveFileToAppDir()
    {
        QFETCH(QString, source);
        QFETCH(bool, existing);
        QFETCH(bool, result);
        // The application directory is shared by all runs of this program; the process number
        // keeps runs at the same time from touching each other's file.
        const QString name = QStringLiteral("velmora-move-%1.bin").arg(QCoreApplication::applicationPid());
        const QString dest = appDir() + "/" + name;
        // Deletes the target even when a comparison below fails and leaves the function early, so
        // that nothing stays in the application directory.
        struct Remove {
            QString p;
            ~Remove() { QFile::remove(p); }
        } removeDest{dest};
        const QByteArray oldContent = "old", newContent = "new content";
        if (existing)
            QVERIFY(writeFile(dest, oldContent));

        QString path;
        std::unique_ptr<QTemporaryDir> shm;
        const QString cwd = QDir::currentPath();
        if (source == "tmp" || source == "missing") {
            path = tmp + "/" + name;
        } else if (source == "shm") {
            // Meant as a place on another file system, where a plain rename does not work and the
            // content has to be copied across. Without a usable /dev/shm the row is skipped.
            shm = std::make_unique<QTemporaryDir>("/dev/shm/velmora-move-XXXXXX");
            if (!shm->isValid())
                QSKIP("no /dev/shm here");
            path = shm->filePath(name);
        } else if (source == "relative") {
            // The working directory belongs to the whole process. It is set back right after the
            // move, before any comparison could leave the function.
            QVERIFY(QDir::setCurrent(tmp));
            path = name;
        } else if (source == "appdir") {
            path = dest;
        }
        if (source != "missing" && source != "appdir")
            QVERIFY(writeFile(path, newContent));

        const bool moved = u->updater->moveFileToAppDir(path);
        QDir::setCurrent(cwd);
        QCOMPARE(moved, result);
        if (source == "missing") {
            // A failed move must leave the existing file alone, so the target may not be removed
            // before the source is known to be usable.
            QCOMPARE(readAll(dest), oldContent); // untouched
        } else if (source == "appdir") {
            // Source and target are the same file here. Clearing the target first, or deleting the
            // source afterwards, would destroy the only copy.
            QCOMPARE(readAll(dest), oldContent); // not lost
        } else {
            QCOMPARE(readAll(dest), newContent);
            // A move and not a copy: the source has to be gone. A relative path is looked up below
            // tmp, because the working directory is already back to what it was.
            QVERIFY(!QFile::exists(source == "relative" ? tmp + "/" + name : path));
        }
    }

    void executeCmd_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("detached");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<int>("expected");
        QTest::newRow("exit code") << "/bin/sh" << QStringList{"-c", "exit 7"} << false << 30000 << 7;
        QTest::newRow("success") << "/bin/sh" << QStringList{"-c", "test -d /"} << false << 30000 << 0;
        // The argument after the script becomes $0, so the text with the space and the semicolon
        // is $1. It equals the expected string only if it arrives in one piece.
        QTest::newRow("arguments not split by a shell")
            << "/bin/sh" << QStringList{"-c", "test \"$1\" = 'a b;c'", "sh", "a b;c"} << false << 30000 << 0;
        QTest::newRow("missing program") << "/nonexistent/velmora-tool" << QStringList{} << false << 30000 << -1;
        // cat returns only at the end of its input. If the command's input stayed open, it would
        // wait until the time limit, and the result would be -1 instead of 4.
        QTest::newRow("input at its end")
            << "/bin/sh" << QStringList{"-c", "cat >/dev/null; exit 4"} << false << 20000 << 4;
        QTest::newRow("killed by a signal") << "/bin/sh" << QStringList{"-c", "kill -9 $$"} << false << 30000 << -1;
        // The shell writes its process number to the file and exec then turns that same process
        // into sleep, so the number names the very process that has to be killed.
        QTest::newRow("over the time limit: killed")
            << "/bin/sh" << QStringList{"-c", "echo $$ > \"$0\"; exec sleep 60", "PIDFILE"} << false << 500 << -1;
        // A detached start returns -1 even when it worked, the same as for a missing program. Only
        // the marker file shows that the command ran.
        QTest::newRow("detached: started, -1")
            << "/bin/sh" << QStringList{"-c", "echo started > \"$0\"", "MARKER"} << true << 30000 << -1;
        QTest::newRow("detached: missing program")
            << "/nonexistent/velmora-tool" << QStringList{} << true << 30000 << -1;
    }

    void executeCmd()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(bool, detached);
        QFETCH(int, limitMs);
        QFETCH(int, expected);
        const QString pidFile = tmp + "/pid", marker = tmp + "/marker";
        // The real paths are known only inside the test's own directory, so the rows carry
        // placeholders for them.
        arguments.replaceInStrings("PIDFILE", pidFile).replaceInStrings("MARKER", marker);
        AutoUpdater::setCommandTimeoutForTests(limitMs);
        QElapsedTimer t;
        t.start();
        const int result = u->updater->executeCmd(program, arguments, detached);
        const qint64 took = t.elapsed();
        // Put back before the comparisons, since a failed one would leave the function and pass
        // the 500 ms limit on to later commands.
        AutoUpdater::setCommandTimeoutForTests(300000);
        QCOMPARE(result, expected);
        // Well below the 60 seconds of the sleep and the limits of the other rows, so a command
        // that was waited out in full does not pass.
        QVERIFY2(took < 15000, "executeCmd took too long");
        if (arguments.contains(pidFile)) {
            // Only the row with the time limit has this argument. The command must have been given
            // its whole 500 ms before it was killed.
            QVERIFY(took >= limitMs);
            const pid_t pid = readAll(pidFile).trimmed().toInt();
            QVERIFY(pid > 0);
            // Signal 0 only asks whether the process exists. One that was killed but not waited
            // for would still be found, so -1 shows that it was collected as well.
            QCOMPARE(::kill(pid, 0), -1); // gone, and reaped
        }
        // The detached shell may still be starting when executeCmd returns, so its output is
        // awaited instead of read once.
        if (arguments.contains(marker))
            QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("started\n"), kWaitMs);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName("Velmora");
    // The running version for the whole suite. The check URL, the choice between partial and full
    // updates and the refusal of older ones are all expected to follow it, so changing it means
    // changing those rows.
    app.setApplicationVersion("4.4.181");
    // Both print modes serve the child processes of isInstalled and isPackageManaged. They are
    // handled before qExec, which would not know these arguments, and print nothing but the digit
    // that the parent compares.
    if (argc == 2 && qstrcmp(argv[1], "--print-installed") == 0) {
        AutoUpdater updater;
        std::printf("%d\n", updater.isInstalled() ? 1 : 0);
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], "--print-package-managed") == 0) {
        AutoUpdater updater;
        std::printf("%d\n", updater.isPackageManaged() ? 1 : 0);
        return 0;
    }
    TestAutoUpdater test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autoupdater.moc"

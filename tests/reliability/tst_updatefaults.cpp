// The updater against a misbehaving update service, several cycles in one
// run: every fault cycle must end with its own error and prepare nothing,
// the application directory must keep its old files, and the good cycle that
// follows on the same updater must prepare and install verified files.
#include "updatetestsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {
const QByteArray kOldServer = "console.log('old server');\n";
const QByteArray kOldAsar = "old asar";
} // namespace

class TestUpdateFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> work;
    QString files;
    QString tmp;
    QByteArray newServer;
    QByteArray newAsar;

    QString appDir() const { return QCoreApplication::applicationDirPath(); }

    void resetAppDir()
    {
        QVERIFY(writeFile(appDir() + "/server.js", kOldServer));
        QVERIFY(writeFile(appDir() + "/velmora.asar", kOldAsar));
    }
    void expectAppDirOld(const char *when)
    {
        QVERIFY2(readAll(appDir() + "/server.js") == kOldServer, when);
        QVERIFY2(readAll(appDir() + "/velmora.asar") == kOldAsar, when);
    }

    // What the schedule does with a partial update: move both files in.
    bool install(AutoUpdater *u, const QVariantList &prepared)
    {
        if (prepared.size() != 2)
            return false;
        bool ok = true;
        for (const QVariant &p : prepared)
            ok = u->moveFileToAppDir(p.toString()) && ok;
        return ok;
    }

    // One good cycle on `u` against a fault-free service.
    void goodCycle(UpdaterOnThread &u, const char *after)
    {
        UpdateService good;
        QVERIFY2(good.start(files, {}), qPrintable(good.failure));
        u.recorder->clear();
        u->abort(); // as the schedule does before every check
        u->checkForUpdates(good.base + "/updater/check", QStringLiteral("VelmoraRel/1"));
        QTRY_VERIFY_WITH_TIMEOUT(u.recorder->ended(), 30000);
        QVERIFY2(u.recorder->events == QStringList({"checkFinished", "prepared"}),
                 qPrintable(QStringLiteral("good cycle after %1: %2 %3")
                                .arg(QLatin1String(after), u.recorder->events.join(','), u.recorder->message)));
        QVERIFY(install(u.updater.get(), u.recorder->files));
        QCOMPARE(readAll(appDir() + "/server.js"), newServer);
        QCOMPARE(readAll(appDir() + "/velmora.asar"), newAsar);
        resetAppDir();
    }

private slots:
    void initTestCase()
    {
        qunsetenv("http_proxy");
        qunsetenv("HTTP_PROXY");
        // The shell's version: the service's descriptors are partial updates for it.
        QCoreApplication::setApplicationVersion(QStringLiteral("4.4.181"));
        work = std::make_unique<QTemporaryDir>();
        QVERIFY(work->isValid());
        files = work->filePath("files");
        tmp = work->filePath("tmp");
        QVERIFY(QDir().mkpath(files) && QDir().mkpath(tmp));
        // Big enough that a transfer cut in half is really cut mid-way.
        newServer = "console.log('new server');\n" + QByteArray(300000, '/') + "\n";
        newAsar = QByteArray(500000, 'n') + "asar-new";
        QVERIFY(writeFile(files + "/server.js", newServer));
        QVERIFY(writeFile(files + "/velmora.asar", newAsar));
        qputenv("TMPDIR", tmp.toLocal8Bit());
        QCOMPARE(QDir::tempPath(), tmp);
        // The record of the last applied version stays in the test's own tree.
        qputenv("XDG_STATE_HOME", work->filePath("state").toLocal8Bit());
    }

    void cleanupTestCase()
    {
        QFile::remove(appDir() + "/server.js");
        QFile::remove(appDir() + "/velmora.asar");
    }

    void faultThenGoodCycle_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message"); // prefix of the cycle's error ("|" between accepted ones); empty: none
        QTest::addColumn<int>("detail"); // network error number, 0: no detail
        QTest::addColumn<bool>("abortAfterStall");

        const QString dl = QStringLiteral("Network error on downloadFinished ");
        // Mostly a transfer error; now and then the reply ends early without one
        // and the short file fails its checksum (detail 0 then). Both refuse it.
        QTest::newRow("reset mid-download")
            << "file-reset" << dl + "|Unable to verify checksum for file " << -1 << false;
        // Bytes past the announced length make the transfer fail.
        QTest::newRow("body longer than announced") << "file-long" << dl << -1 << false;
        QTest::newRow("stalled, then abort") << "file-stall" << QString() << 0 << true;
        QTest::newRow("file 404") << "file-404" << dl << int(QNetworkReply::ContentNotFoundError) << false;
        QTest::newRow("file 500") << "file-500" << dl << int(QNetworkReply::InternalServerError) << false;
        QTest::newRow("check 404") << "check-404"
                                   << "Network error on checkForUpdates " << int(QNetworkReply::ContentNotFoundError)
                                   << false;
        QTest::newRow("check 500") << "check-500"
                                   << "Network error on checkForUpdates " << int(QNetworkReply::InternalServerError)
                                   << false;
        // A redirect on the same origin is followed; the file is still checked
        // against its digest, so the cycle prepares verified files.
        QTest::newRow("file redirect") << "file-redirect" << QString() << 0 << false;
        QTest::newRow("descriptor replayed with a wrong signature")
            << "bad-signature"
            << "Unable to verify update signature" << 0 << false;
        QTest::newRow("tampered descriptor") << "tamper-desc"
                                             << "Unable to verify update signature" << 0 << false;
    }

    // One updater lives through the fault cycle and the good one, as in the
    // shell; the temporary directory keeps whatever the fault left there.
    void faultThenGoodCycle()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(int, detail);
        QFETCH(bool, abortAfterStall);

        resetAppDir();
        AutoUpdater::setStallTimeoutForTests(120000);
        UpdaterOnThread u;
        {
            UpdateService bad;
            QVERIFY2(bad.start(files, {QStringLiteral("--fault"), fault}), qPrintable(bad.failure));
            u->checkForUpdates(bad.base + "/updater/check", QStringLiteral("VelmoraRel/1"));
            if (abortAfterStall) {
                QTRY_VERIFY_WITH_TIMEOUT(bad.output().filter(QStringLiteral("stalled ")).size() == 1, 30000);
                QTest::qWait(300);
                QVERIFY2(!u.recorder->ended(), qPrintable(u.recorder->message));
                u->abort();
                QTest::qWait(500);
                // A cancelled cycle reports nothing.
                QCOMPARE(u.recorder->events, QStringList({"checkFinished"}));
            } else if (message.isEmpty()) {
                QTRY_VERIFY_WITH_TIMEOUT(u.recorder->ended(), 30000);
                QCOMPARE(u.recorder->events, QStringList({"checkFinished", "prepared"}));
                QCOMPARE(u.recorder->files.size(), 2);
                QCOMPARE(readAll(u.recorder->files.at(0).toString()), newServer);
                QCOMPARE(readAll(u.recorder->files.at(1).toString()), newAsar);
                for (const QVariant &f : u.recorder->files)
                    QVERIFY(QFile::remove(f.toString())); // the good cycle must fetch them again
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(u.recorder->ended(), 30000);
                QTest::qWait(200);
                QVERIFY2(!u.recorder->events.contains("prepared"), qPrintable(u.recorder->events.join(',')));
                QCOMPARE(u.recorder->events.count("error"), 1);
                const QStringList accepted = message.split(QLatin1Char('|'));
                const int which = std::find_if(accepted.begin(), accepted.end(),
                                               [&](const QString &m) { return u.recorder->message.startsWith(m); })
                    - accepted.begin();
                QVERIFY2(which < accepted.size(), qPrintable(u.recorder->message));
                if (which > 0)
                    QVERIFY(!u.recorder->detail.isValid()); // the checksum outcome carries no detail
                else if (detail > 0)
                    QCOMPARE(u.recorder->detail.toInt(), detail);
                else if (detail < 0)
                    QVERIFY2(u.recorder->detail.toInt() > 0, qPrintable(u.recorder->detail.toString()));
                else
                    QVERIFY(!u.recorder->detail.isValid());
            }
        }
        expectAppDirOld("after the fault cycle");
        goodCycle(u, qPrintable(fault));
    }

    // A transfer that stalls with no abort is ended by the updater's own
    // watchdog with an error; the next cycle still works.
    void stallWithoutAbortEnds()
    {
        resetAppDir();
        AutoUpdater::setStallTimeoutForTests(1500);
        UpdaterOnThread u;
        {
            UpdateService bad;
            QVERIFY2(bad.start(files, {QStringLiteral("--fault"), QStringLiteral("file-stall")}),
                     qPrintable(bad.failure));
            u->checkForUpdates(bad.base + "/updater/check", QStringLiteral("VelmoraRel/1"));
            QTRY_VERIFY_WITH_TIMEOUT(u.recorder->ended(), 30000);
            QVERIFY(!u.recorder->events.contains("prepared"));
            QVERIFY2(u.recorder->message.startsWith("Network error on downloadFinished "),
                     qPrintable(u.recorder->message));
        }
        expectAppDirOld("after the stalled cycle");
        AutoUpdater::setStallTimeoutForTests(120000);
        goodCycle(u, "a stall");
    }
};

QTEST_GUILESS_MAIN(TestUpdateFaults)
#include "tst_updatefaults.moc"

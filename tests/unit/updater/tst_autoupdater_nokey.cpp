// An updater built without a key: no descriptor passes, however well signed.
#include "updatetestsupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

// Runs one real check against the local service with the updater on its own thread, and expects
// the cycle to stop at signature verification; the verifier is then called directly.
class TestAutoUpdaterNoKey : public QObject {
    Q_OBJECT
private slots:
    void everyDescriptorRefused()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString files = work.filePath("files"), tmp = work.filePath("tmp");
        QVERIFY(QDir().mkpath(files));
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(writeFile(files + "/server.js", "server"));
        QVERIFY(writeFile(files + "/velmora.asar", "asar"));
        // QDir::tempPath() reads TMPDIR on Unix, so a download directory, if one were made, would
        // land inside the test's own folder.
        qputenv("TMPDIR", tmp.toLocal8Bit());

        UpdateService service;
        QVERIFY2(service.start(files, {}), qPrintable(service.failure));
        {
            UpdaterOnThread u;
            u->checkForUpdates(service.base + "/updater/check", "ua");
            QTRY_VERIFY_WITH_TIMEOUT(u.recorder->ended(), 30000);
            // ended() turns true at the first error; the extra wait lets a late second signal
            // arrive and break the exact list below.
            QTest::qWait(300);
            QCOMPARE(u.recorder->events, (QStringList{"checkFinished", "error"}));
            QCOMPARE(u.recorder->message, QStringLiteral("Unable to verify update signature"));
            // Network failures carry an int code as detail, a refused signature an empty QVariant.
            QVERIFY(!u.recorder->detail.isValid());
            // The answer did carry a real signature.
            QVERIFY(!u.recorder->check.toMap().value("signature").toString().isEmpty());
        }
        // Downloads are planned only after verification succeeds.
        QVERIFY(service.requests("/files/").isEmpty());

        const QByteArray data = "data", sig(512, 'x');
        QCOMPARE(AutoUpdater::verifySignature(reinterpret_cast<const unsigned char *>(data.constData()), 4,
                                              reinterpret_cast<const unsigned char *>(sig.constData()), 512),
                 -1);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Sent to the service as shellVersion in the check query.
    app.setApplicationVersion("4.4.181");
    TestAutoUpdaterNoKey test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autoupdater_nokey.moc"

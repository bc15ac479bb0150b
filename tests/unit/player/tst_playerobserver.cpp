// The player observer with a real libmpv: it sees the player without the
// item's events (and so the page's) changing, and it follows the item to
// each fresh player instance after a shutdown.

#include "playerfixture.h"
#include "playerobserver.h"
#include "playerview.h"

class TestPlayerObserver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_clip = makeClip(m_dir, "blue", 30);
        QVERIFY2(!m_clip.isEmpty(), "ffmpeg could not make the clip");
    }

    void observesBesideTheItemAndFollowsShutdowns()
    {
        PlayerView v;
        QVERIFY(v.item && v.item->hasPlayer());
        PlayerObserver observer;
        observer.observe("pause");
        observer.setPlayer(v.item);
        observer.observe("duration");
        observer.observe("pause"); // once is enough
        QVERIFY(observer.isAttached());
        QSignalSpy items(v.item, &MpvObject::mpvEvent);
        QSignalSpy changes(&observer, &PlayerObserver::propertyChanged);
        QSignalSpy started(&observer, &PlayerObserver::fileStarted);
        QSignalSpy resets(&observer, &PlayerObserver::reset);
        auto seen = [&](const QString &name, const QVariant &value, int from) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 30000) {
                for (int i = from; i < changes.size(); ++i)
                    if (changes.at(i).at(0).toString() == name && changes.at(i).at(1) == value)
                        return true;
                QTest::qWait(20);
            }
            return false;
        };

        v.play(m_clip);
        QVERIFY(started.wait(30000) || started.size() > 0);
        QVERIFY(seen("duration", 30.0, 0));
        QCOMPARE(observer.currentEntryId(), started.first().at(0).toLongLong());
        QVERIFY(observer.read("time-pos").canConvert<double>());
        QCOMPARE(countEvents(items, propChange("pause")), 0);
        QCOMPARE(countEvents(items, propChange("duration")), 0);
        QCOMPARE(v.item->observedPropertyNames(), QSet<QString>{"vid"});

        // Observed once: one report per change.
        int mark = changes.size();
        v.call("write", QVariantList{"pause", true});
        QVERIFY(seen("pause", true, mark));
        QTest::qWait(200);
        int pauses = 0;
        for (int i = mark; i < changes.size(); ++i)
            pauses += changes.at(i).at(0).toString() == QLatin1String("pause") ? 1 : 0;
        QCOMPARE(pauses, 1);

        // The instance ends; the observer lets go in time for it to end, and
        // watches the fresh one with the same names.
        mark = changes.size();
        const int starts = started.size();
        v.call("send", QVariantList{"quit"});
        QVERIFY(resets.wait(30000) || resets.size() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(observer.isAttached(), 30000);
        v.play(m_clip);
        QTRY_VERIFY_WITH_TIMEOUT(started.size() > starts, 30000);
        QVERIFY(seen("duration", 30.0, mark));
        QVERIFY(seen("pause", false, mark));
        QCOMPARE(countEvents(items, propChange("duration")), 0);
    }

private:
    QTemporaryDir m_dir;
    QString m_clip;
};

VELMORA_PLAYER_TEST_MAIN(TestPlayerObserver)
#include "tst_playerobserver.moc"

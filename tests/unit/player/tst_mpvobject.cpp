// The player item with a real libmpv: visibility, event payloads, end-of-file
// reasons and the replacement of the player instance after a shutdown.

#include "mpvqt.h"
#include "playerfixture.h"
#include "playerview.h"

class TestMpvObject : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void newItem();
    void observesVidFromTheStart();
    void vidShowsAndEndOfFileHides();
    void changePayloads_data();
    void changePayloads();
    void endReasons_data();
    void endReasons();
    void shutdownRenewsObservations();
    void readsFollowEarlierCalls();
    void everyQuitHoldsTheCallsAfterIt_data();
    void everyQuitHoldsTheCallsAfterIt();

private:
    QTemporaryDir m_dir;
    QString m_short, m_long, m_garbage;
};

void TestMpvObject::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_short = makeClip(m_dir, "red", 1);
    m_long = makeClip(m_dir, "red", 30);
    m_garbage = makeGarbage(m_dir);
    QVERIFY2(!m_short.isEmpty() && !m_long.isEmpty(), "ffmpeg could not make the clips");
}

void TestMpvObject::newItem()
{
    PlayerView v;
    QVERIFY(v.item);
    QVERIFY(v.item->hasPlayer());
    QVERIFY(!v.item->isVisible());
    QCOMPARE(v.item->observedPropertyNames(), QSet<QString>{"vid"});
    // With no file loaded "path" is unavailable: an ErrorReturn, an object to QML.
    const QVariant path = v.item->getProperty("path");
    QCOMPARE(mpv::qt::errorCode(path), int(MPV_ERROR_PROPERTY_UNAVAILABLE));
    QCOMPARE(v.typeOfRead("path"), QStringLiteral("object"));
    QCOMPARE(v.typeOfRead("idle-active"), QStringLiteral("boolean"));
}

void TestMpvObject::observesVidFromTheStart()
{
    // No window either: events flow without a renderer.
    MpvObject item;
    QSignalSpy spy(&item, &MpvObject::mpvEvent);
    const int vid = waitForEvent(spy, propChange("vid"));
    QVERIFY(vid >= 0);
    // Idle, "vid" is the option's "auto": not a track, so the item stays hidden.
    QCOMPARE(eventAt(spy, vid).payload, (QJsonObject{{"id", 0}, {"name", "vid"}, {"data", "auto"}}));
    QVERIFY(!item.isVisible());
    // A command the player refuses says nothing.
    const int before = spy.size();
    item.command(QStringList{"no-such-command"});
    item.command(QVariantList{});
    QTest::qWait(200);
    QCOMPARE(spy.size(), before);
}

void TestMpvObject::vidShowsAndEndOfFileHides()
{
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.play(m_long);
    const int shown = waitForEvent(
        spy, [](const PlayerEvent &e) { return propChange("vid")(e) && e.payload.value("data").isDouble(); });
    QVERIFY(shown >= 0);
    QCOMPARE(eventAt(spy, shown).payload, (QJsonObject{{"id", 0}, {"name", "vid"}, {"data", 1}}));
    QVERIFY(v.item->isVisible());

    // No track is a flag, which leaves the visibility alone.
    v.item->setProperty("vid", "no");
    const int off = waitForEvent(
        spy, [](const PlayerEvent &e) { return propChange("vid")(e) && e.payload.value("data") == QJsonValue(false); },
        shown);
    QVERIFY(off >= 0);
    QVERIFY(v.item->isVisible());

    v.call("send", QStringList{"stop"});
    const int end = waitForEvent(spy, ended(), off);
    QVERIFY(end >= 0);
    QCOMPARE(eventAt(spy, end).payload, (QJsonObject{{"id", 0}, {"reason", "other"}}));
    QVERIFY(!v.item->isVisible());
}

void TestMpvObject::changePayloads_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("with value") << "pause" << QJsonObject{{"id", 0}, {"name", "pause"}, {"data", false}};
    QTest::newRow("without value") << "path" << QJsonObject{{"id", 0}, {"name", "path"}};
    QTest::newRow("number value") << "volume" << QJsonObject{{"id", 0}, {"name", "volume"}, {"data", 100}};
    QTest::newRow("list value") << "playlist" << QJsonObject{{"id", 0}, {"name", "playlist"}, {"data", QJsonArray()}};
}

void TestMpvObject::changePayloads()
{
    QFETCH(QString, property);
    QFETCH(QJsonObject, payload);
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.item->observeProperty(property);
    const int i = waitForEvent(spy, propChange(property));
    QVERIFY(i >= 0);
    QCOMPARE(eventAt(spy, i).payload, payload);
}

void TestMpvObject::endReasons_data()
{
    QTest::addColumn<QString>("clip");
    QTest::addColumn<QString>("then"); // command sent once the video shows, or empty
    QTest::addColumn<QJsonObject>("payload");
    QTest::newRow("end of file") << "short"
                                 << "" << QJsonObject{{"id", 0}, {"reason", "other"}};
    QTest::newRow("stop") << "long"
                          << "stop" << QJsonObject{{"id", 0}, {"reason", "other"}};
    QTest::newRow("quit") << "long"
                          << "quit" << QJsonObject{{"id", 0}, {"reason", "quit"}};
    QTest::newRow("error") << "garbage"
                           << "" << QJsonObject{{"id", 0}, {"reason", "error"}, {"error", "unrecognized file format"}};
}

void TestMpvObject::endReasons()
{
    QFETCH(QString, clip);
    QFETCH(QString, then);
    QFETCH(QJsonObject, payload);
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.play(clip == "short" ? m_short : clip == "long" ? m_long : m_garbage);
    if (!then.isEmpty()) {
        QVERIFY(
            waitForEvent(
                spy, [](const PlayerEvent &e) { return propChange("vid")(e) && e.payload.value("data").isDouble(); })
            >= 0);
        QVERIFY(v.item->isVisible());
        v.call("send", QStringList{then});
    }
    const int end = waitForEvent(spy, ended());
    QVERIFY(end >= 0);
    QCOMPARE(eventAt(spy, end).payload, payload);
    QVERIFY(!v.item->isVisible());
    QCOMPARE(countEvents(spy, ended()), 1);
}

void TestMpvObject::shutdownRenewsObservations()
{
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.item->observeProperty("pause");
    v.item->observeProperty("pause");
    v.item->observeProperty("volume");
    QCOMPARE(v.item->observedPropertyNames(), (QSet<QString>{"vid", "pause", "volume"}));

    auto pauseIs = [](bool on) {
        return
            [on](const PlayerEvent &e) { return propChange("pause")(e) && e.payload.value("data") == QJsonValue(on); };
    };
    // Registered twice on this instance: two reports per change.
    QVERIFY(waitForEvent(spy, propChange("volume")) >= 0);
    QTRY_COMPARE_WITH_TIMEOUT(countEvents(spy, pauseIs(false)), 2, 30000);
    int mark = spy.size();
    v.item->setProperty("pause", true);
    QTRY_COMPARE_WITH_TIMEOUT(countEvents(spy, pauseIs(true), mark), 2, 30000);

    // A shutdown: one "quit" end only if a file plays; here none does, so no end event.
    mark = spy.size();
    v.call("send", QStringList{"quit"});
    for (const char *name : {"vid", "pause", "volume"})
        QVERIFY2(waitForEvent(spy, propChange(name), mark) >= 0, name);
    QTest::qWait(500); // anything more the fresh instance would say
    for (const char *name : {"vid", "pause", "volume"})
        QCOMPARE(countEvents(spy, propChange(name), mark), 1);
    QCOMPARE(countEvents(spy, ended(), mark), 0);
    QVERIFY(v.item->hasPlayer());
    QVERIFY(!v.item->isVisible());
    // The fresh instance has the defaults again, not the old one's pause.
    QCOMPARE(eventAt(spy, waitForEvent(spy, propChange("pause"), mark)).payload.value("data"), QJsonValue(false));

    mark = spy.size();
    v.item->setProperty("pause", true);
    QVERIFY(waitForEvent(spy, pauseIs(true), mark) >= 0);
    QTest::qWait(300);
    QCOMPARE(countEvents(spy, pauseIs(true), mark), 1);
    QCOMPARE(v.item->observedPropertyNames(), (QSet<QString>{"vid", "pause", "volume"}));
}

void TestMpvObject::readsFollowEarlierCalls()
{
    // No window, so nothing is held for a render context.
    MpvObject item;
    const int n = 500;
    for (int i = 0; i < n; ++i)
        item.command(QStringList{"loadfile", QStringLiteral("http://order.invalid/%1").arg(i), "append"});
    item.setProperty("volume", 37);
    // Read at once: every command and write before it has taken effect, in order.
    QCOMPARE(item.getProperty("volume").toDouble(), 37.0);
    const QVariantList playlist = item.getProperty("playlist").toList();
    QCOMPARE(playlist.size(), n);
    for (int i = 0; i < n; ++i)
        QCOMPARE(playlist.at(i).toMap().value("filename").toString(), QStringLiteral("http://order.invalid/%1").arg(i));
}

// Commands run on the calls' thread unless they may be "quit", whose result
// decides where the calls after it go: a write right after any form of quit
// libmpv takes must reach the fresh instance.
void TestMpvObject::everyQuitHoldsTheCallsAfterIt_data()
{
    // As a page's array arrives.
    QTest::addColumn<QVariantList>("command");
    QTest::newRow("plain") << QVariantList{"quit"};
    QTest::newRow("prefixed") << QVariantList{"no-osd", "quit"};
    QTest::newRow("with a code") << QVariantList{"quit", 3};
    // libmpv's strings end at the NUL: it runs "quit".
    QTest::newRow("after a NUL") << QVariantList{QStringLiteral("quit") + QChar(0) + QStringLiteral("later")};
}

void TestMpvObject::everyQuitHoldsTheCallsAfterIt()
{
    QFETCH(QVariantList, command);
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.item->observeProperty("volume");
    QVERIFY(waitForEvent(spy, propChange("volume")) >= 0);
    const int mark = spy.size();
    v.call("send", command);
    v.item->setProperty("volume", 37);
    // The fresh instance reports "vid" as it starts.
    QVERIFY(waitForEvent(spy, propChange("vid"), mark) >= 0);
    // Lost on the old instance, the write would leave the fresh one at 100.
    QTRY_COMPARE_WITH_TIMEOUT(v.item->getProperty("volume").toDouble(), 37.0, 30000);
}

VELMORA_PLAYER_TEST_MAIN(TestMpvObject)
#include "tst_mpvobject.moc"

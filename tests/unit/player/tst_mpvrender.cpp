// Frames reach the window: a grab shows the clip's colour the right way up,
// also after a player shutdown, with commands sent right after a shutdown,
// after many shutdowns during playback, with the item replaced, and for a
// file started while the window was never shown or hidden.

#include "playerfixture.h"
#include "playerview.h"
#include <memory>

namespace {
bool vidTrack(const PlayerEvent &e) { return propChange("vid")(e) && e.payload.value("data").isDouble(); }
} // namespace

class TestMpvRender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void grabShowsClipAfterShutdown();
    void upright();
    void commandsAfterQuit_data();
    void commandsAfterQuit();
    void shutdownsDuringPlayback();
    void itemReplacedWhilePlaying();
    void windowClosedWhilePlaying();
    void playsWhileUnmapped_data();
    void playsWhileUnmapped();

private:
    // Sends "quit" and waits until the fresh instance reports "vid".
    bool shutdown(PlayerView &v, QSignalSpy &spy);

    QTemporaryDir m_dir;
    QString m_red, m_green, m_blue, m_redOverBlue;
};

void TestMpvRender::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_red = makeClip(m_dir, "red", 30);
    m_green = makeClip(m_dir, "lime", 30);
    m_blue = makeClip(m_dir, "blue", 30);
    m_redOverBlue = makeStackedClip(m_dir, "red", "blue", 30);
    QVERIFY2(!m_red.isEmpty() && !m_green.isEmpty() && !m_blue.isEmpty() && !m_redOverBlue.isEmpty(),
             "ffmpeg could not make the clips");
}

bool TestMpvRender::shutdown(PlayerView &v, QSignalSpy &spy)
{
    const int mark = spy.size();
    v.call("send", QStringList{"quit"});
    return waitForEvent(spy, propChange("vid"), mark) >= 0 && v.item->hasPlayer();
}

void TestMpvRender::grabShowsClipAfterShutdown()
{
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    QVERIFY(!near(v.centre(), Qt::red));
    v.play(m_red);
    QVERIFY(waitForEvent(spy, vidTrack) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), Qt::red), 30000);
    // New frames alone make the window present, with no grab asking for it.
    QSignalSpy presented(&v.view, &QQuickWindow::frameSwapped);
    QTRY_VERIFY_WITH_TIMEOUT(presented.count() >= 10, 30000);

    QVERIFY(shutdown(v, spy));
    QVERIFY(!v.item->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!near(v.centre(), Qt::red), 30000);

    // Same size, no resize: the new instance's frames must still be drawn.
    const int mark = spy.size();
    v.play(m_green);
    QVERIFY(waitForEvent(spy, vidTrack, mark) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), QColor(0, 255, 0)), 30000);
}

void TestMpvRender::upright()
{
    PlayerView v(QSize(320, 240));
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.play(m_redOverBlue);
    QVERIFY(waitForEvent(spy, vidTrack) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.at(0.5, 0.25), Qt::red), 30000);
    QVERIFY(near(v.at(0.5, 0.75), Qt::blue));
}

void TestMpvRender::commandsAfterQuit_data()
{
    // When the loading command reaches the item: in the same breath as "quit"
    // (the old instance is still shutting down), or from the fresh instance's
    // first event (it exists, its render context may not yet).
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("with the quit") << true;
    QTest::newRow("on the fresh instance") << false;
}

void TestMpvRender::commandsAfterQuit()
{
    QFETCH(bool, atOnce);
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.play(m_red);
    QVERIFY(waitForEvent(spy, vidTrack) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), Qt::red), 30000);

    const int mark = spy.size();
    if (atOnce) {
        v.call("send", QStringList{"quit"});
        v.play(m_green);
        v.call("send", QStringList{"set", "pause", "no"});
    } else {
        // Shared with the handler, which outlives this block.
        auto sent = std::make_shared<bool>(false);
        PlayerView *view = &v;
        const QString green = m_green;
        QObject::connect(v.item, &MpvObject::mpvEvent, v.item,
                         [sent, view, green](const QString &ev, const QVariant &value) {
                             // The fresh instance reports its observations first; the old one's
                             // last words are the "quit" end of file.
                             if (!*sent && ev == QLatin1String("mpv-prop-change")
                                 && value.toJsonObject().value("name").toString() == QLatin1String("vid")) {
                                 *sent = true;
                                 view->play(green);
                             }
                         });
        v.call("send", QStringList{"quit"});
        QTRY_VERIFY_WITH_TIMEOUT(*sent, 30000);
    }
    QVERIFY(waitForEvent(spy, vidTrack, mark) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), QColor(0, 255, 0)), 30000);
    QVERIFY(v.item->isVisible());
}

void TestMpvRender::shutdownsDuringPlayback()
{
    PlayerView v;
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    for (int i = 0; i < 20; ++i) {
        const int mark = spy.size();
        v.play(m_blue);
        // Half of them while the video output is still being set up.
        if (i % 2 == 0)
            QVERIFY(waitForEvent(spy, vidTrack, mark) >= 0);
        QVERIFY2(shutdown(v, spy), qPrintable(QString::number(i)));
    }
    const int mark = spy.size();
    v.play(m_red);
    QVERIFY(waitForEvent(spy, vidTrack, mark) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), Qt::red), 30000);
}

void TestMpvRender::itemReplacedWhilePlaying()
{
    PlayerView v;
    {
        QSignalSpy spy(v.item, &MpvObject::mpvEvent);
        v.play(m_red);
        QVERIFY(waitForEvent(spy, vidTrack) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), Qt::red), 30000);
    }
    // The renderer outlives the item until the next synchronisation and frees
    // the render context then; frames still arriving must not reach the dead item.
    delete v.item;
    QTRY_VERIFY_WITH_TIMEOUT(!near(v.centre(), Qt::red), 30000);

    auto *fresh = new MpvObject(v.root);
    fresh->setWidth(v.root->width());
    fresh->setHeight(v.root->height());
    mpv::qt::writeProperty(fresh->playerHandle(), QStringLiteral("ao"), QStringLiteral("null"));
    QSignalSpy spy(fresh, &MpvObject::mpvEvent);
    QTest::qWait(200); // a frame, so the renderer exists before the file opens
    fresh->command(QStringList{"loadfile", m_green});
    QVERIFY(waitForEvent(spy, vidTrack) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), QColor(0, 255, 0)), 30000);
}

void TestMpvRender::windowClosedWhilePlaying()
{
    auto v = std::make_unique<PlayerView>();
    QSignalSpy spy(v->item, &MpvObject::mpvEvent);
    v->play(m_red);
    QVERIFY(waitForEvent(spy, vidTrack) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v->centre(), Qt::red), 30000);
    v->view.hide();
    QTest::qWait(100);
    v.reset();
    QTest::qWait(300); // the released instance ends on this thread
}

void TestMpvRender::playsWhileUnmapped_data()
{
    // A file started before the window was ever mapped (the first instance),
    // and one started on a fresh instance ("quit" then "loadfile") while the
    // window is hidden.
    QTest::addColumn<bool>("afterQuit");
    QTest::newRow("never shown") << false;
    QTest::newRow("hidden, quit and loadfile") << true;
}

void TestMpvRender::playsWhileUnmapped()
{
    QFETCH(bool, afterQuit);
    PlayerView v(QSize(320, 240), afterQuit);
    QSignalSpy spy(v.item, &MpvObject::mpvEvent);
    v.item->observeProperty(QStringLiteral("time-pos"));
    int mark = 0;
    if (afterQuit) {
        v.play(m_red);
        QVERIFY(waitForEvent(spy, vidTrack) >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), Qt::red), 30000);
        v.view.hide();
        QTRY_VERIFY_WITH_TIMEOUT(!v.view.isExposed(), 30000);
        v.call("send", QStringList{"quit"});
        v.play(m_green);
        mark =
            waitForEvent(spy, [](const PlayerEvent &e) { return ended()(e) && e.payload.value("reason") == "quit"; });
        QVERIFY(mark >= 0);
    } else {
        v.play(m_green);
    }
    // Played on, unseen, for longer than anything in the item waits: the file
    // is neither ended nor without video for want of a window.
    const auto pastLimits = [](const PlayerEvent &e) {
        return propChange("time-pos")(e) && e.payload.value("data").toDouble() >= 6;
    };
    QVERIFY(waitForEvent(spy, pastLimits, mark, 60000) >= 0);
    QCOMPARE(countEvents(spy, ended(), mark + (afterQuit ? 1 : 0)), 0);
    QVERIFY(!v.view.isExposed());
    QVERIFY(v.item->isVisible());

    v.show();
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), QColor(0, 255, 0)), 30000);
}

VELMORA_PLAYER_TEST_MAIN(TestMpvRender)
#include "tst_mpvrender.moc"

// Frames reach the window: a grab shows the clip's colour, also after a player
// shutdown, after many shutdowns during playback, and with the item replaced.

#include "playerfixture.h"
#include "playerview.h"

#include <clocale>

namespace {
bool vidTrack(const PlayerEvent &e)
{
    return propChange("vid")(e) && e.payload.value("data").isDouble();
}
} // namespace

class TestMpvRender : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void grabShowsClipAfterShutdown();
    void shutdownsDuringPlayback();
    void itemReplacedWhilePlaying();
    void windowClosedWhilePlaying();

private:
    // Sends "quit" and waits until the fresh instance reports "vid".
    bool shutdown(PlayerView &v, QSignalSpy &spy);

    QTemporaryDir m_dir;
    QString m_red, m_green, m_blue;
};

void TestMpvRender::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_red = makeClip(m_dir, "red", 30);
    m_green = makeClip(m_dir, "lime", 30);
    m_blue = makeClip(m_dir, "blue", 30);
    QVERIFY2(!m_red.isEmpty() && !m_green.isEmpty() && !m_blue.isEmpty(), "ffmpeg could not make the clips");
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

    QVERIFY(shutdown(v, spy));
    QVERIFY(!v.item->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!near(v.centre(), Qt::red), 30000);

    // Same size, no resize: the new instance's frames must still be drawn.
    const int mark = spy.size();
    v.play(m_green);
    QVERIFY(waitForEvent(spy, vidTrack, mark) >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(v.centre(), QColor(0, 255, 0)), 30000);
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
    fresh->setProperty("ao", "null");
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

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName("Velmora");
    std::setlocale(LC_NUMERIC, "C");
    registerPlayerType();
    TestMpvRender t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mpvrender.moc"

// Without libmpv the item is one without a player instance: nothing throws,
// nothing crashes, reads answer an ErrorReturn, and the reason is logged once.

#include "mpvlib.h"
#include "mpvqt.h"
#include "playerview.h"

#include <QtTest>

namespace {
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
void collect(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type == QtWarningMsg && qstrcmp(ctx.category, "velmora.player") == 0)
        g_warnings << msg;
    g_previous(type, ctx, msg);
}
} // namespace

class TestMpvNoLib : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(collect); // on top of QtTest's own
        QVERIFY(mpvlib::setLibraryName("libvelmora-no-such-mpv.so.9"));
        mpvlib::preloadAsync();
    }
    void itemWithoutPlayer();
};

void TestMpvNoLib::itemWithoutPlayer()
{
    QVERIFY(!mpvlib::api());
    PlayerView v; // a window too, so the renderer runs without a player
    QVERIFY(v.item);
    MpvObject second;
    for (MpvObject *item : {v.item, &second}) {
        QVERIFY(!item->hasPlayer());
        QSignalSpy spy(item, &MpvObject::mpvEvent);
        item->command(QStringList{"loadfile", "/nonexistent"});
        item->setProperty("pause", true);
        item->observeProperty("pause");
        QCOMPARE(mpv::qt::errorCode(item->getProperty("path")), int(MPV_ERROR_UNINITIALIZED));
        QCOMPARE(item->observedPropertyNames(), (QSet<QString>{"vid", "pause"}));
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }
    QCOMPARE(v.typeOfRead("pause"), QStringLiteral("object"));
    v.item->update();
    QTest::qWait(100);
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY2(g_warnings.first().startsWith("could not load libvelmora-no-such-mpv.so.9"),
             qPrintable(g_warnings.first()));
}

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    registerPlayerType();
    TestMpvNoLib t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mpvnolib.moc"

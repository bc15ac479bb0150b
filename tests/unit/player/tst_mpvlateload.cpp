// libmpv announced for later: items made before it is in start without a
// player and get one when loading ends; an item used sooner waits for the
// library there and then; an item gone before the end is not touched.

#include "mpvlib.h"
#include "mpvobject.h"

#include <QGuiApplication>
#include <QtTest>

#include <memory>

class TestMpvLateLoad : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { mpvlib::preloadLater(); }
    void playerFollowsTheLibrary();
};

void TestMpvLateLoad::playerFollowsTheLibrary()
{
    MpvObject idle;
    MpvObject used;
    auto gone = std::make_unique<MpvObject>();
    QTest::qWait(100);
    QVERIFY(mpvlib::loading());
    QVERIFY(!idle.hasPlayer());
    QVERIFY(!used.hasPlayer());
    gone.reset();

    // Nobody started the load: the first call does, and waits for it.
    used.setProperty(QStringLiteral("pause"), true);
    QVERIFY(used.hasPlayer());
    QCOMPARE(used.getProperty(QStringLiteral("pause")), QVariant(true));
    QVERIFY(!mpvlib::loading());

    // The idle one gets its player without being asked, observing "vid".
    QTRY_VERIFY(idle.hasPlayer());
    QCOMPARE(idle.observedPropertyNames(), QSet<QString>{QStringLiteral("vid")});
    QCOMPARE(idle.getProperty(QStringLiteral("pause")), QVariant(false));

    // Once the library is in, a new item has its player at once.
    MpvObject late;
    QVERIFY(late.hasPlayer());
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    TestMpvLateLoad t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_mpvlateload.moc"

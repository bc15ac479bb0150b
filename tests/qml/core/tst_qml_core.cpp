// Qt Quick Test runner for the main document's pieces. The fakes that must be
// native objects are installed as context properties before any QML loads.
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQuickTest>

namespace {

// Stands in for the updater object: like any native object exposed to QML it
// accepts script properties (the update schedule attaches onNotifClicked),
// which a QML-declared QtObject would refuse.
class FakeUpdater : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
};

class Setup : public QObject
{
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->rootContext()->setContextProperty(QStringLiteral("fakeUpdater"), new FakeUpdater(engine));
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(tst_qml_core, Setup)

#include "tst_qml_core.moc"

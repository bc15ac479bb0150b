// Qt Quick Test runner for the document's policy components. The fakes are
// registered and the context properties set before any test document loads.
#include "fakes.h"

#include <QDesktopServices>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { qmlRegisterType<FakeProcess>("Velmora.TestFakes", 1, 0, "FakeProcess"); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        auto *fixtures = new Fixtures(engine);
        engine->rootContext()->setContextProperty("fixtures", fixtures);
        // Never start a real program for file URLs; record them instead.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), fixtures, "openUrl");
        // A directory name with a space: the launch must keep it one argument.
        engine->rootContext()->setContextProperty("applicationDirPath", QStringLiteral("/opt/velmora app"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_qml_policies, Setup)

#include "tst_qml_policies.moc"

// Qt Quick Test runner for the main document and its pieces. The fakes that
// must be native objects are installed as context properties before any QML
// loads, and the QML stand-ins in fakes/ go first on the import path.
#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QStringList>
#include <QtQuickTest>

#include "documentnames.h"
#include "pagetransport.h"
#include "weborigin.h"

namespace {

// Every fake writes what it was asked to do here, so a test can check order.
class CallLog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList entries READ entries)
public:
    using QObject::QObject;
    QStringList entries() const { return m_entries; }
    Q_INVOKABLE void add(const QString &entry) { m_entries.append(entry); }
    Q_INVOKABLE void clear() { m_entries.clear(); }

private:
    QStringList m_entries;
};

// Stands in for the updater object: like any native object exposed to QML it
// accepts script properties (the update schedule attaches endpoint and
// onNotifClicked), which a QML-declared QtObject would refuse.
class FakeUpdater : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE bool isInstalled() const { return false; }
    Q_INVOKABLE void setForceFullUpdate(bool) {}
};

class FakeTray : public QObject {
    Q_OBJECT
public:
    FakeTray(CallLog *log, QObject *parent) : QObject(parent), m_log(log) {}
    Q_INVOKABLE void alwaysOnTopEnabled(bool enabled)
    {
        m_log->add(QStringLiteral("tray.alwaysOnTopEnabled %1").arg(enabled ? "true" : "false"));
    }
    Q_INVOKABLE void hideIconTray() { m_log->add(QStringLiteral("tray.hideIconTray")); }
    Q_INVOKABLE void updateIsOnTop(bool) {}
    Q_INVOKABLE void updateVisibleAction(bool) {}

private:
    CallLog *m_log;
};

// Stands in for the MPRIS service: records what the document gives it and
// lets a test raise the requests it would make.
class FakeMpris : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *player MEMBER m_player NOTIFY playerChanged)
public:
    FakeMpris(CallLog *log, QObject *parent) : QObject(parent), m_log(log) {}
    Q_INVOKABLE void setSession(const QVariantMap &session)
    {
        m_log->add(
            QStringLiteral("mpris.setSession ")
            + QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(session)).toJson(QJsonDocument::Compact)));
    }
    Q_INVOKABLE void setWindowFullscreen(bool fullscreen)
    {
        m_log->add(QStringLiteral("mpris.setWindowFullscreen %1").arg(fullscreen ? "true" : "false"));
    }

signals:
    void playerChanged();
    void pauseRequested(bool pause);
    void stopRequested();
    void seekRequested(double seconds, bool absolute);
    void volumeRequested(double volume);
    void raiseRequested();
    void quitRequested();
    void mediaKeyPressed(const QString &key);
    void fullscreenRequested(bool fullscreen);

private:
    CallLog *m_log;
    QObject *m_player = nullptr;
};

// Stands in for the URL opener: records what the document hands it.
class FakeUrlOpener : public QObject {
    Q_OBJECT
public:
    FakeUrlOpener(CallLog *log, QObject *parent) : QObject(parent), m_log(log) {}
    Q_INVOKABLE bool open(const QString &url)
    {
        m_log->add(QStringLiteral("urlOpener.open ") + url);
        return true;
    }

private:
    CallLog *m_log;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        // The stock file dialog keeps its own settings; give them an owner.
        QCoreApplication::setOrganizationName(QStringLiteral("Nimbrel ltd"));
        QCoreApplication::setOrganizationDomain(QStringLiteral("velmora.example"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_qml_core"));
        // The real published transport: it is the page's way in, not a fake.
        PageTransport::registerType();
    }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral(QUICK_TEST_SOURCE_DIR "/fakes"));
        auto *log = new CallLog(engine);
        QQmlContext *ctx = engine->rootContext();
        ctx->setContextProperty(QStringLiteral("callLog"), log);
        ctx->setContextProperty(QStringLiteral("applicationDirPath"), QStringLiteral("/opt/velmora-test"));
        ctx->setContextProperty(QStringLiteral("appTitle"), QStringLiteral("Velmora - Lirrevan"));
        ctx->setContextProperty(QStringLiteral("autoUpdater"), new FakeUpdater(engine));
        ctx->setContextProperty(QStringLiteral("fakeUpdater"), new FakeUpdater(engine));
        ctx->setContextProperty(QStringLiteral("systemTray"), new FakeTray(log, engine));
        ctx->setContextProperty(QStringLiteral("mprisService"), new FakeMpris(log, engine));
        ctx->setContextProperty(QStringLiteral("urlOpener"), new FakeUrlOpener(log, engine));
        ctx->setContextProperty(QStringLiteral("debug"), QVariant::fromValue<QObject *>(nullptr));
        // The real origin rules: the document's policy is tested with them.
        ctx->setContextProperty(QStringLiteral("webOrigin"), new WebOrigin(engine));
        ctx->setContextProperty(QStringLiteral("documentNames"),
                                QVariantMap{
                                    {QStringLiteral("quitRoutine"), QLatin1String(documentnames::quitRoutine)},
                                    {QStringLiteral("messageHandler"), QLatin1String(documentnames::messageHandler)},
                                    {QStringLiteral("webView"), QLatin1String(documentnames::webView)},
                                    {QStringLiteral("loadingState"), QLatin1String(documentnames::loadingState)},
                                });
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(tst_qml_core, Setup)

#include "tst_qml_core.moc"

#include "mpvobject.h"
#include "mpvlib.h"
#include "mpvqt.h"
#include "mpvrenderer.h"
#include "playerlog.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QQuickWindow>

#include <clocale>

#ifdef Q_OS_WIN
#include <dwmapi.h>
#endif

Q_LOGGING_CATEGORY(lcPlayer, "velmora.player")

namespace {

// Destroying a player instance waits for its core to finish; the deleter is
// where that happens, on whichever thread drops the last reference (the GUI
// thread: the renderer hands its references back there).
std::shared_ptr<mpv_handle> adoptHandle(mpv_handle *raw, const mpvlib::Api *lib)
{
    return std::shared_ptr<mpv_handle>(raw, [lib](mpv_handle *h) { lib->terminate_destroy(h); });
}

} // namespace

MpvObject::MpvObject(QQuickItem *parent) : QQuickFramebufferObject(parent)
{
#ifdef Q_OS_WIN
    DwmEnableMMCSS(TRUE);
#endif
    connect(this, &MpvObject::onUpdate, this, &MpvObject::doUpdate, Qt::QueuedConnection);
    createPlayer();
    setVisible(false);
    observeProperty(QStringLiteral("vid"));
}

MpvObject::~MpvObject()
{
    if (handle) {
        // Returns only once no wakeup callback runs, so none can reach a dead item.
        mpvlib::api()->set_wakeup_callback(handle.get(), nullptr, nullptr);
        // If the renderer still has a render context for this instance, it holds
        // a reference and the instance ends after that context is freed.
        handle.reset();
    }
}

void MpvObject::createPlayer()
{
    ++instanceSerial;
    const mpvlib::Api *lib = mpvlib::api();
    if (!lib)
        return; // why was logged when loading failed
    mpv_handle *raw = lib->create();
    if (!raw) {
        qCWarning(lcPlayer, "could not create mpv context");
        return;
    }
    handle = adoptHandle(raw, lib);
    if (!initPlayer()) {
        qCWarning(lcPlayer, "could not initialize mpv context");
        handle.reset();
    }
}

bool MpvObject::initPlayer()
{
    const mpvlib::Api *lib = mpvlib::api();
    if (!handle || !lib)
        return false;
    mpv_handle *h = handle.get();
    lib->set_option_string(h, "terminal", "yes");
    lib->set_option_string(h, "msg-level", "all=v");
    if (lib->initialize(h) < 0)
        return false;

    const QString appName = QCoreApplication::applicationName();
    // Some of these are not known to every libmpv version; a refused write is
    // harmless and the next one follows.
    const std::pair<const char *, QVariant> defaults[] = {
        {"vo", QStringLiteral("libmpv")},
        {"gpu-hwdec-interop", QStringLiteral("auto")},
        {"cache-default", 15000},
        {"cache-backbuffer", 15000},
        {"cache-secs", 10},
        {"audio-client-name", appName},
        {"title", appName},
        {"audio-fallback-to-null", QStringLiteral("yes")},
    };
    for (const auto &d : defaults)
        mpv::qt::writeProperty(h, QString::fromLatin1(d.first), d.second);

    lib->set_wakeup_callback(h, &MpvObject::onPlayerWakeup, this);
    for (const QString &name : qAsConst(observedNames))
        lib->observe_property(h, 0, name.toUtf8().constData(), MPV_FORMAT_NODE);
    return true;
}

void MpvObject::command(QVariant params)
{
    if (handle)
        mpv::qt::runCommand(handle.get(), params);
}

void MpvObject::setProperty(QString name, QVariant value)
{
    if (handle)
        mpv::qt::writeProperty(handle.get(), name, value);
}

QVariant MpvObject::getProperty(QString name)
{
    return mpv::qt::readProperty(handle.get(), name); // ErrorReturn without a player
}

void MpvObject::observeProperty(QString name)
{
    observedNames.insert(name);
    if (handle)
        mpvlib::api()->observe_property(handle.get(), 0, name.toUtf8().constData(), MPV_FORMAT_NODE);
}

void MpvObject::doUpdate()
{
    update();
}

void MpvObject::onPlayerWakeup(void *ctx)
{
    QMetaObject::invokeMethod(static_cast<MpvObject *>(ctx), "on_mpv_events", Qt::QueuedConnection);
}

void MpvObject::on_mpv_events()
{
    const mpvlib::Api *lib = handle ? mpvlib::api() : nullptr;
    while (handle) {
        const mpv_event *event = lib->wait_event(handle.get(), 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handlePlayerEvent(event); // a shutdown replaces `handle`
    }
}

void MpvObject::handlePlayerEvent(const mpv_event *event)
{
    const mpvlib::Api *lib = mpvlib::api();
    QJsonObject payload;
    payload.insert(QStringLiteral("id"), QJsonValue(qint64(event->reply_userdata)));
    if (event->error < 0)
        payload.insert(QStringLiteral("error"), QString::fromUtf8(lib->error_string(event->error)));

    switch (event->event_id) {
    case MPV_EVENT_SHUTDOWN: {
        // `event` belongs to the old instance: nothing of it is read after this.
        std::shared_ptr<mpv_handle> old = std::move(handle);
        lib->set_wakeup_callback(old.get(), nullptr, nullptr);
        old.reset();
        createPlayer();
        // The renderer frees the old render context and makes one for the new
        // instance at its next synchronisation; ask for one now rather than at
        // the next resize, or the new instance's video output would find no
        // render context.
        update();
        return;
    }
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event->data);
        setVisible(false);
        switch (end->reason) {
        case MPV_END_FILE_REASON_QUIT:
            payload.insert(QStringLiteral("reason"), QStringLiteral("quit"));
            break;
        case MPV_END_FILE_REASON_ERROR:
            payload.insert(QStringLiteral("reason"), QStringLiteral("error"));
            payload.insert(QStringLiteral("error"), QString::fromUtf8(lib->error_string(end->error)));
            break;
        default:
            payload.insert(QStringLiteral("reason"), QStringLiteral("other"));
            break;
        }
        emit mpvEvent(QStringLiteral("mpv-event-ended"), payload);
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *prop = static_cast<const mpv_event_property *>(event->data);
        const QString name = QString::fromUtf8(prop->name);
        payload.insert(QStringLiteral("name"), name);
        if (prop->format == MPV_FORMAT_NODE) {
            const auto *node = static_cast<const mpv_node *>(prop->data);
            if (node->format == MPV_FORMAT_INT64 && name == QLatin1String("vid"))
                setVisible(true);
            payload.insert(QStringLiteral("data"), QJsonValue::fromVariant(mpv::qt::variantFromNode(node)));
        }
        emit mpvEvent(QStringLiteral("mpv-prop-change"), payload);
        return;
    }
    default:
        return;
    }
}

QQuickFramebufferObject::Renderer *MpvObject::createRenderer() const
{
    if (QQuickWindow *w = window()) {
        w->setPersistentOpenGLContext(true);
        w->setPersistentSceneGraph(true);
    }
    qCDebug(lcPlayer, "renderer created");
    auto *renderer = new MpvRenderer(const_cast<MpvObject *>(this));
    std::setlocale(LC_NUMERIC, "C"); // libmpv's option parsing assumes it
    return renderer;
}

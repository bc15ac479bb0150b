#include "mpvobject.h"
#include "mpvlib.h"
#include "mpvqt.h"
#include "mpvrenderer.h"
#include "playerlog.h"
#include "playermessages.h"
#include "playerpolicy.h"
#include "playerreview.h"
#include "useroptions.h"

#include <QCoreApplication>
#include <QJSValue>
#include <QJsonObject>
#include <QJsonValue>
#include <QQuickWindow>
#include <QSGNode>

#include <algorithm>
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
    return std::shared_ptr<mpv_handle>(raw, [lib](mpv_handle *h) {
        lib->terminate_destroy(h);
        mpvlib::runInstanceHook();
    });
}

// What QML hands over, as plain values: a JS object passed as a command or a
// property value arrives as a QJSValue, which would otherwise reach libmpv as
// an empty list.
bool isPlain(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QJSValue>())
        return false;
    if (value.type() == QVariant::List) {
        const QVariantList list = value.toList();
        return std::all_of(list.cbegin(), list.cend(), isPlain);
    }
    if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        return std::all_of(map.cbegin(), map.cend(), isPlain);
    }
    return true;
}

QVariant plainCopy(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QJSValue>()) {
        const QVariant converted = value.value<QJSValue>().toVariant();
        return isPlain(converted) ? converted : plainCopy(converted);
    }
    if (value.type() == QVariant::List) {
        QVariantList out;
        for (const QVariant &item : value.toList())
            out.append(plainCopy(item));
        return out;
    }
    if (value.type() == QVariant::Map) {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it)
            out.insert(it.key(), plainCopy(it.value()));
        return out;
    }
    return value;
}

QVariant plainValue(const QVariant &value)
{
    // Most calls come plain already; looking costs far less than a copy.
    return isPlain(value) ? value : plainCopy(value);
}

// Whether a command might be "quit", whose handling needs the GUI thread:
// anything but a flat list of strings and numbers none of which mentions it.
// What is sent is a prefix of each string (libmpv's strings end at a NUL), so
// a command the policy would name "quit" always answers true here.
bool mayBeQuit(const QVariant &plain)
{
    if (plain.userType() != QMetaType::QVariantList)
        return true;
    const QVariantList list = plain.toList();
    for (const QVariant &item : list) {
        switch (item.userType()) {
        case QMetaType::QString:
            if (item.toString().contains(QLatin1String("quit"), Qt::CaseInsensitive))
                return true;
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            break;
        default:
            return true;
        }
    }
    return false;
}

// Checked as libmpv will receive it: by the policy, then against the options
// the user's mpv.conf pins. A refusal is logged; callable from any thread.
playerpolicy::Verdict checkedCommand(const QVariant &sent, const useroptions::UserOptions &pins)
{
    playerpolicy::Verdict verdict = playerpolicy::checkCommand(sent);
    if (verdict.allowed) {
        verdict.reason = pins.commandRefusal(sent);
        verdict.allowed = verdict.reason.isEmpty();
    }
    if (!verdict.allowed)
        qCWarning(lcPlayer).noquote().nospace()
            << "refused player command " << logEscaped(verdict.name) << ": " << logEscaped(verdict.reason);
    return verdict;
}

bool checkedWrite(const QString &name, const QVariant &sent, const useroptions::UserOptions &pins)
{
    playerpolicy::Verdict verdict = playerpolicy::checkPropertyWrite(name, sent);
    if (verdict.allowed) {
        verdict.reason = pins.writeRefusal(name);
        verdict.allowed = verdict.reason.isEmpty();
    }
    if (!verdict.allowed)
        qCWarning(lcPlayer).noquote().nospace()
            << "refused player property " << logEscaped(verdict.name) << ": " << logEscaped(verdict.reason);
    return verdict.allowed;
}

// On the calls' thread: checked as libmpv will receive it, and sent as checked.
void runCheckedCommand(mpv_handle *player, const QVariant &plain, const useroptions::UserOptions &pins)
{
    const QVariant sent = mpv::qt::sentValue(plain);
    if (checkedCommand(sent, pins).allowed)
        mpv::qt::runCommand(player, sent);
}

void runCheckedWrite(mpv_handle *player, const QString &name, const QVariant &plain,
                     const useroptions::UserOptions &pins)
{
    const QVariant sent = mpv::qt::sentValue(plain);
    if (checkedWrite(name, sent, pins))
        mpv::qt::writeProperty(player, name, sent);
}

// The reply id of the shell's own observation of audio-device-list; the
// page's observations all have 0.
constexpr quint64 kAudioDevicesReply = 1;

// What libmpv really opens, which differs from "path" for an entry refused
// at opening (PlayerMessages): the page sees the same for it as for a
// file that is not media.
bool hiddenFromPage(const QString &name)
{
    return name == QLatin1String("stream-open-filename") || name == QLatin1String("stream-path");
}

} // namespace

MpvObject::MpvObject(QQuickItem *parent) : QQuickItem(parent)
{
#ifdef Q_OS_WIN
    DwmEnableMMCSS(TRUE);
#endif
    // No node of its own, but update() must reach the window.
    setFlag(ItemHasContents, true);
    connect(this, &MpvObject::onUpdate, this, &MpvObject::doUpdate, Qt::QueuedConnection);
    observedNames.insert(QStringLiteral("vid"));
    if (mpvlib::loading()) {
        // The library is still to come: the player follows when it is in, or
        // sooner if the document uses the item before that.
        creationPending = true;
        QPointer<MpvObject> self(this);
        mpvlib::whenLoaded([self] {
            if (QCoreApplication *app = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    app,
                    [self] {
                        if (self)
                            self->ensurePlayer();
                    },
                    Qt::QueuedConnection);
            }
        });
    } else {
        createPlayer();
    }
    setVisible(false);
    // Made with a parent already in a window: the base constructor's scene
    // change did not reach itemChange() here.
    if (QQuickWindow *w = window())
        attachRenderer(w);
}

MpvObject::~MpvObject()
{
    // The renderer sees the item gone at its next synchronisation and frees
    // the render context there, on the render thread.
    if (renderer && window())
        window()->setClearBeforeRendering(true);
    if (handle) {
        calls.wait(); // nothing posted may outlive the item's hold on the instance
        emit playerEnding();
        // Returns only once no wakeup callback runs, so none can reach a dead item.
        mpvlib::api()->set_wakeup_callback(handle.get(), nullptr, nullptr);
        messages.reset();
    }
    frames.reset(); // frees the render context, before the instance below
    handle.reset();
}

void MpvObject::ensurePlayer()
{
    if (!creationPending)
        return;
    creationPending = false;
    renewPlayer(); // waits for the library if it is not in yet
}

void MpvObject::renewPlayer()
{
    createPlayer();
    runHeld(); // calls for the new instance wait for its render context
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
    } else {
        handle = adoptHandle(raw, lib);
        if (!initPlayer()) {
            qCWarning(lcPlayer, "could not initialize mpv context");
            messages.reset();
            handle.reset();
        }
    }
    if (!frames)
        frames = std::make_unique<MpvFrames>(this);
    // Also without a new instance: the old one's render context goes.
    frames->attach(handle, instanceSerial);
    if (handle)
        emit playerStarted();
}

bool MpvObject::initPlayer()
{
    const mpvlib::Api *lib = mpvlib::api();
    if (!handle || !lib)
        return false;
    mpv_handle *h = handle.get();
    // libmpv writes nothing to the standard streams: its messages reach the
    // player's log category through `messages`, where what the page had
    // printed is escaped.
    lib->set_option_string(h, "terminal", "no");
    lib->set_option_string(h, "msg-level", "all=v");
    // The built-in hook that runs yt-dlp on a URL of the page's choosing.
    lib->set_option_string(h, "ytdl", "no");
    // The page drives this player, and the shell needs none of mpv's own
    // scripts, key bindings or automatic profiles: each would give the page
    // more to reach than playback (script messages, bindings that run
    // commands, configuration). Older libmpv may not know a name; it then
    // ignores that one.
    for (const char *name : {"load-scripts", "osc", "load-stats-overlay", "load-osd-console", "load-auto-profiles",
                             "input-default-bindings", "input-builtin-bindings", "input-vo-keyboard", "input-terminal"})
        lib->set_option_string(h, name, "no");
    const int initialized = lib->initialize(h);
    mpvlib::runInstanceHook();
    if (initialized < 0)
        return false;
    // As verbose as msg-level; it also decides every entry libmpv opens.
    messages = std::make_unique<PlayerMessages>(h, "v");
    if (!messages->decidesOpenings())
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
    userOptions.apply(h); // the user's own, over the defaults

    lib->set_wakeup_callback(h, &MpvObject::onPlayerWakeup, this);
    for (const QString &name : qAsConst(observedNames))
        lib->observe_property(h, 0, name.toUtf8().constData(), MPV_FORMAT_NODE);
    // What the audio-device validator compares with. Reading the list probes
    // the audio back-ends: observed, libmpv reads it on its own thread, at
    // the start and whenever devices come and go.
    lib->observe_property(h, kAudioDevicesReply, "audio-device-list", MPV_FORMAT_NODE);
    return true;
}

void MpvObject::command(QVariant params)
{
    ensurePlayer();
    if (!handle)
        return; // nothing runs without a player, so there is nothing to refuse
    const QVariant plain = plainValue(params);
    if (!mayBeQuit(plain) && postsAtOnce()) {
        // The check and the conversion for libmpv cost the GUI thread as much
        // as the rest of the call; they run with the command instead.
        calls.post([player = handle, plain, pins = userOptions]() { runCheckedCommand(player.get(), plain, pins); });
        return;
    }
    // Checked as libmpv will receive it, and sent as checked: a refused call
    // is never held.
    const QVariant sent = mpv::qt::sentValue(plain);
    const playerpolicy::Verdict verdict = checkedCommand(sent, userOptions);
    if (!verdict.allowed)
        return;
    const bool quit = verdict.name == QLatin1String("quit");
    runOrHold([this, sent, quit]() {
        if (!handle)
            return;
        if (!quit) {
            calls.post([player = handle, sent]() { mpv::qt::runCommand(player.get(), sent); });
            return;
        }
        // Its result decides what happens to the calls after it.
        calls.wait();
        const QVariant result = mpv::qt::runCommand(handle.get(), sent);
        // Whatever comes next is for the instance that replaces this one.
        if (!mpv::qt::isError(result))
            quitting = true;
    });
}

void MpvObject::setProperty(QString name, QVariant value)
{
    ensurePlayer();
    if (!handle)
        return;
    const QVariant plain = plainValue(value);
    if (postsAtOnce()) {
        calls.post(
            [player = handle, name, plain, pins = userOptions]() { runCheckedWrite(player.get(), name, plain, pins); });
        return;
    }
    const QVariant sent = mpv::qt::sentValue(plain);
    if (!checkedWrite(name, sent, userOptions))
        return;
    runOrHold([this, name, sent]() {
        if (handle)
            calls.post([player = handle, name, sent]() { mpv::qt::writeProperty(player.get(), name, sent); });
    });
}

bool MpvObject::postsAtOnce() const { return held.isEmpty() && !mustHold(); }

bool MpvObject::mustHold() const
{
    if (!handle)
        return false;
    return quitting || settledSerial != instanceSerial;
}

void MpvObject::runOrHold(std::function<void()> call)
{
    held.append(std::move(call));
    runHeld();
}

void MpvObject::runHeld()
{
    while (!held.isEmpty() && !mustHold()) {
        const std::function<void()> call = held.takeFirst();
        call();
    }
}

void MpvObject::renderContextSettled(quint64 serial)
{
    if (serial != instanceSerial)
        return; // an instance that has already gone
    settledSerial = serial;
    runHeld();
}

QVariant MpvObject::getProperty(QString name)
{
    ensurePlayer();
    // A read sees every command and write that came before it: those held
    // for the render context too (never those held after a "quit": the
    // instance they are for is still to come).
    if (frames && handle && !quitting && settledSerial != instanceSerial) {
        frames->waitAttached();
        renderContextSettled(instanceSerial);
    }
    calls.wait();
    if (hiddenFromPage(name))
        return mpv::qt::makeError(MPV_ERROR_PROPERTY_UNAVAILABLE);
    return mpv::qt::readProperty(handle.get(), name); // ErrorReturn without a player
}

void MpvObject::observeProperty(QString name)
{
    ensurePlayer();
    if (userOptions.hiddenFromPage(name)) {
        qCWarning(lcPlayer).noquote().nospace()
            << "refused observing player property " << logEscaped(name) << ": set by the user's mpv.conf";
        return;
    }
    observedNames.insert(name);
    if (handle)
        mpvlib::api()->observe_property(handle.get(), 0, name.toUtf8().constData(), MPV_FORMAT_NODE);
}

void MpvObject::doUpdate() { update(); }

void MpvObject::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange) {
        if (renderer) {
            // It retires at its window's next synchronisation.
            if (auto *old = qobject_cast<QQuickWindow *>(renderer->parent()))
                old->setClearBeforeRendering(true);
            renderer.clear();
        }
        if (value.window)
            attachRenderer(value.window);
    }
    QQuickItem::itemChange(change, value);
}

void MpvObject::attachRenderer(QQuickWindow *w)
{
    // Keep the OpenGL context and scene graph (and so the render context)
    // while the window is hidden.
    w->setPersistentOpenGLContext(true);
    w->setPersistentSceneGraph(true);
    w->setClearBeforeRendering(false);
    renderer = new MpvRenderer(this, w);
    std::setlocale(LC_NUMERIC, "C"); // libmpv's option parsing assumes it
    qCDebug(lcPlayer, "renderer created");
    w->update();
}

QSGNode *MpvObject::updatePaintNode(QSGNode *old, UpdatePaintNodeData *)
{
    // An empty node: the video is drawn beneath the scene. Marking it changed
    // is what makes the render loop draw a frame instead of skipping a
    // synchronisation that changed nothing in the scene graph.
    QSGNode *node = old ? old : new QSGNode;
    node->markDirty(QSGNode::DirtyMaterial);
    return node;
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
        calls.wait();
        emit playerEnding();
        std::shared_ptr<mpv_handle> old = std::move(handle);
        lib->set_wakeup_callback(old.get(), nullptr, nullptr);
        messages.reset();
        old.reset();
        quitting = false;
        renewPlayer();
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
        if (event->reply_userdata == kAudioDevicesReply) { // the shell's own, not for the page
            if (prop->format == MPV_FORMAT_NODE)
                playerreview::setAudioDevices(playerreview::audioDeviceNames(
                    mpv::qt::variantFromNode(static_cast<const mpv_node *>(prop->data))));
            return;
        }
        const QString name = QString::fromUtf8(prop->name);
        payload.insert(QStringLiteral("name"), name);
        if (prop->format == MPV_FORMAT_NODE) {
            const auto *node = static_cast<const mpv_node *>(prop->data);
            if (node->format == MPV_FORMAT_INT64 && name == QLatin1String("vid"))
                setVisible(true);
            if (!hiddenFromPage(name))
                payload.insert(QStringLiteral("data"), QJsonValue::fromVariant(mpv::qt::variantFromNode(node)));
        }
        emit mpvEvent(QStringLiteral("mpv-prop-change"), payload);
        return;
    }
    default:
        return;
    }
}

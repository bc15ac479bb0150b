/*
 * Binds a libmpv client to the current item and turns its events into Qt signals. setPlayer() ties
 * attach() and detach() to the item's start and end signals; attach() opens the client and
 * observes the stored names. libmpv's wakeups are posted to drain(), which empties the event queue
 * and emits. A null client stands for "not attached" throughout, so attach() and detach() can be
 * called repeatedly.
 */
#include "playerobserver.h"
#include "mpvlib.h"
#include "mpvobject.h"
#include "mpvqt.h"
#include "playerlog.h"

PlayerObserver::PlayerObserver(QObject *parent) : QObject(parent) {}

PlayerObserver::~PlayerObserver()
{
    // Quietly: nobody should hear of a reset from an observer going away.
    blockSignals(true);
    detach();
}

QObject *PlayerObserver::player() const { return item.data(); }

// An object that is not an MpvObject casts to null and so clears the player. The direct attach()
// serves an item whose instance already runs; without a handle it does nothing, and playerStarted
// brings it about later.
void PlayerObserver::setPlayer(QObject *player)
{
    auto *next = qobject_cast<MpvObject *>(player);
    if (next == item)
        return;
    if (item)
        disconnect(item, nullptr, this, nullptr);
    detach();
    item = next;
    if (item) {
        // Direct: the client must be gone before the item lets go of the instance.
        connect(item, &MpvObject::playerEnding, this, &PlayerObserver::detach, Qt::DirectConnection);
        connect(item, &MpvObject::playerStarted, this, &PlayerObserver::attach, Qt::DirectConnection);
        attach();
    }
    emit playerChanged();
}

void PlayerObserver::observe(const QString &name)
{
    if (names.contains(name))
        return;
    // Kept even without a client: attach() goes through this list for each new instance.
    names.append(name);
    if (client)
        mpvlib::api()->observe_property(client, 0, name.toUtf8().constData(), MPV_FORMAT_NODE);
}

QVariant PlayerObserver::read(const QString &name) const
{
    if (!client)
        return QVariant();
    const QVariant value = mpv::qt::readProperty(client, name);
    return mpv::qt::isError(value) ? QVariant() : value;
}

qint64 PlayerObserver::currentEntryId() const
{
    bool ok = false;
    // An invalid QVariant leaves `ok` false, so a failed read ends in -1 just as a negative
    // position does. Position 2 leads to a read of "playlist/2/id".
    const qint64 pos = read(QStringLiteral("playlist-current-pos")).toLongLong(&ok);
    if (!ok || pos < 0)
        return -1;
    const QVariant id = read(QStringLiteral("playlist/%1/id").arg(pos));
    return id.isValid() ? id.toLongLong() : -1;
}

void PlayerObserver::attach()
{
    if (client || !item || !item->playerHandle())
        return;
    const mpvlib::Api *lib = mpvlib::api();
    if (!lib)
        return;
    client = lib->create_client(item->playerHandle(), "velmora-observer");
    if (!client) {
        qCWarning(lcPlayer, "could not create an observing mpv client");
        return;
    }
    seeking = false;
    // Before the observations, so that the wakeups for their first reports are posted too.
    lib->set_wakeup_callback(client, &PlayerObserver::onWakeup, this);
    for (const QString &name : qAsConst(names))
        lib->observe_property(client, 0, name.toUtf8().constData(), MPV_FORMAT_NODE);
}

void PlayerObserver::detach()
{
    if (!client)
        return;
    const mpvlib::Api *lib = mpvlib::api();
    // Returns once no wakeup callback runs; one already posted finds no client.
    lib->set_wakeup_callback(client, nullptr, nullptr);
    lib->destroy(client);
    // Cleared before reset() goes out: a listener that calls read() then gets an invalid value
    // instead of using a destroyed handle, and the loop in drain() ends.
    client = nullptr;
    emit reset();
}

void PlayerObserver::onWakeup(void *ctx)
{
    // libmpv calls this on a thread of its own and forbids calls into its API from here, so the
    // work is queued to the observer's thread.
    QMetaObject::invokeMethod(
        static_cast<PlayerObserver *>(ctx), [observer = static_cast<PlayerObserver *>(ctx)] { observer->drain(); },
        Qt::QueuedConnection);
}

void PlayerObserver::drain()
{
    const mpvlib::Api *lib = client ? mpvlib::api() : nullptr;
    // A listener may detach or re-attach meanwhile: nothing of an event is
    // read after its signal.
    while (client) {
        // A zero timeout keeps the GUI thread from blocking. One wakeup may stand for several
        // events, so the loop goes on until MPV_EVENT_NONE.
        const mpv_event *event = lib->wait_event(client, 0);
        switch (event->event_id) {
        case MPV_EVENT_NONE:
            return;
        case MPV_EVENT_SHUTDOWN:
            detach();
            return;
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto *prop = static_cast<const mpv_event_property *>(event->data);
            const QString name = QString::fromUtf8(prop->name);
            const QVariant value = prop->format == MPV_FORMAT_NODE
                ? mpv::qt::variantFromNode(static_cast<const mpv_node *>(prop->data))
                : QVariant();
            emit propertyChanged(name, value);
            break;
        }
        case MPV_EVENT_START_FILE: {
            const qint64 id = static_cast<const mpv_event_start_file *>(event->data)->playlist_entry_id;
            seeking = false;
            emit fileStarted(id);
            break;
        }
        case MPV_EVENT_END_FILE:
            // A seek cut short by the file's end must not count for the next file.
            seeking = false;
            emit fileEnded();
            break;
        case MPV_EVENT_SEEK:
            seeking = true;
            break;
        case MPV_EVENT_PLAYBACK_RESTART:
            // libmpv sends this after a file's start as well as after a seek. Start, restart emits
            // nothing; seek, seek, restart emits seeked() once.
            if (seeking) {
                seeking = false;
                emit seeked();
            }
            break;
        default:
            break;
        }
    }
}

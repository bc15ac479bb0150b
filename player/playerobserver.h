#pragma once
// Watches the player for native features without the page seeing anything: a
// further libmpv client of the item's player instance (mpv_create_client),
// with observations and an event queue of its own, so the item's events, and
// so what the page receives, stay exactly as they are. It follows the item
// from instance to instance: its client is made again for each fresh player
// instance and every name observed so far is observed on it again.
//
// Values come as mpv::qt converts nodes (mpvqt.h); a property without a value
// comes as an invalid QVariant. A fresh instance reports each observed
// property once, as libmpv does for a new observation.
//
// Threads: GUI thread only; libmpv's wakeup callback only posts to it.
// Ownership: the observer owns its client handle and destroys it before the
// item releases the instance (MpvObject::playerEnding), since libmpv ends an
// instance only once all of its clients are gone. It does not own the item.

#include <mpv/client.h>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

class MpvObject;

class PlayerObserver : public QObject {
    Q_OBJECT
    // The MpvObject to observe, or null.
    Q_PROPERTY(QObject *player READ player WRITE setPlayer NOTIFY playerChanged)
public:
    explicit PlayerObserver(QObject *parent = nullptr);
    ~PlayerObserver() override;

    QObject *player() const;
    void setPlayer(QObject *player);

    // Observes `name` now and on every later instance; a name is observed once.
    Q_INVOKABLE void observe(const QString &name);
    // The property's current value read through this client; invalid without
    // a player or when libmpv refuses the read.
    Q_INVOKABLE QVariant read(const QString &name) const;
    // The id of the playlist entry the player is on or is about to start (a
    // "loadfile" makes its entry current at once), or -1.
    Q_INVOKABLE qint64 currentEntryId() const;

    // For tests: whether a client of the current instance is open.
    bool isAttached() const { return client != nullptr; }

signals:
    void playerChanged();
    void propertyChanged(const QString &name, const QVariant &value);
    // A file begins to load; `entryId` is its playlist entry's id.
    void fileStarted(qint64 entryId);
    void fileEnded();
    // Playback resumed after a seek (not after the start of a file).
    void seeked();
    // The instance ended: every value is unknown until reported again.
    void reset();

private:
    void attach();
    void detach();
    void drain();
    static void onWakeup(void *ctx);

    QPointer<MpvObject> item;
    mpv_handle *client = nullptr;
    QStringList names;
    bool seeking = false;
};

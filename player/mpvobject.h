#pragma once
// The QML item that plays video: owns one libmpv player instance, runs its
// commands and property calls for the document, drains its events into
// mpvEvent(), and has its frames drawn by MpvRenderer (mpvrenderer.h).
//
// The item itself draws nothing: while it is visible, the renderer draws the
// video across its window's whole framebuffer beneath the scene, so the item
// is meant to fill the window (as the document's does). Its visibility (and an
// opacity of 0) decide whether video is shown.
//
// libmpv ends a file that starts before its player instance has a render
// context, and the picture never comes back. Each instance gets its render
// context at once, off screen and with no window needed (mpvframes.h);
// commands and property writes that come in before it is settled, or after
// a "quit" command while the old instance is still going, are held and run
// in order on the instance that has it, however long that takes. Reads and
// observations are never held; a read waits for the render context being
// made (off the GUI thread, not for any window) so that it sees what was held.
//
// Commands and writes run on a thread of their own (playercalls.h), in
// order; a read or a "quit" first waits for those that came before it, so
// the page sees the same order as if each ran at once. (An observation need
// not wait: libmpv reads the value it reports when it reports it.)
//
// While libmpv is still to be loaded in the background (mpvlib::preloadLater()),
// the item starts without a player instance and makes one when loading ends;
// a call that comes sooner waits for the library there and then.
//
// Commands and property writes come from the page, so both are checked by
// playerpolicy.h on the value libmpv receives, and then against the options
// the user's own mpv.conf pins (useroptions.h); a refused one is logged and
// dropped, never held. A call that goes to `calls` at once is checked there,
// right before it runs (with a copy of the pins); one that is to be held, or a
// command that may be "quit" (its result decides what happens to the calls
// after it), is checked on the GUI thread first.
// Every playlist entry is checked again as libmpv opens it (PlayerMessages),
// and a refused one is opened as something that is not media, so the page
// sees what a missing file gives; what libmpv really opened
// ("stream-open-filename", "stream-path") is never shown to the page.
//
// libmpv writes nothing to the terminal: its messages reach the velmora.player
// category through PlayerMessages (playermessages.h), escaped.
//
// Threads: everything here runs on the GUI thread, apart from the two libmpv
// callbacks (they only post to the GUI thread), the commands and writes that
// `calls` checks and runs and the frames `frames` draws. The renderer reads
// the item only while the scene graph has the GUI thread blocked.
//
// Native observers (playerobserver.h) follow the instances through
// playerStarted() and playerEnding(): libmpv ends an instance only once every
// client of it is gone, so an observer must drop its client at playerEnding(),
// which is emitted (directly, on the GUI thread) before the item lets go.
//
// Ownership: `handle` is shared with `frames`, which keeps a player instance
// alive until the render context it made for it has been freed on its thread
// (libmpv wants the render context gone first, with its OpenGL context
// current, and never while a draw runs).

#include "mpvframes.h"
#include "playercalls.h"
#include "useroptions.h"

#include <mpv/client.h>

#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>

class MpvRenderer;
class PlayerMessages;

class MpvObject : public QQuickItem {
    Q_OBJECT
public:
    // Never throws: if libmpv is missing or the player cannot be created or
    // initialised, the item works without a player instance (commands and
    // writes are ignored, reads answer mpv::qt::ErrorReturn) and says why in
    // the log.
    explicit MpvObject(QQuickItem *parent = nullptr);
    ~MpvObject() override;

    // For native callers and tests; not part of the document's interface.
    bool hasPlayer() const { return bool(handle); }
    const QSet<QString> &observedPropertyNames() const { return observedNames; }
    int heldCalls() const { return held.size(); }
    // The current player instance, or null; its calls are not checked.
    mpv_handle *playerHandle() const { return handle.get(); }

signals:
    void onUpdate();
    void mpvEvent(QString ev, QVariant value);
    // A fresh player instance is initialised (playerHandle() is it).
    void playerStarted();
    // The current instance is about to be released; playerHandle() is still it.
    void playerEnding();

public slots:
    void command(QVariant params);
    void setProperty(QString name, QVariant value);
    QVariant getProperty(QString name);
    void observeProperty(QString name);

private slots:
    void doUpdate();
    void on_mpv_events();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override;

private:
    friend class MpvRenderer;
    friend class FrameWorker;

    void attachRenderer(QQuickWindow *w);
    // Runs `call` now, or after the calls already held if the current
    // instance cannot show video yet.
    void runOrHold(std::function<void()> call);
    // Nothing is held: a call may go to `calls` now.
    bool postsAtOnce() const;
    bool mustHold() const;
    void runHeld();
    // From `frames`: the render context of instance `serial` was made or
    // refused.
    void renderContextSettled(quint64 serial);

    // Creates the first player instance if it waits for the library.
    void ensurePlayer();
    // createPlayer(), then lets the renderer and the held calls follow.
    void renewPlayer();
    // Creates a fresh player instance and runs initPlayer() on it; leaves the
    // item without one (and logs) if either fails.
    void createPlayer();
    bool initPlayer();
    void handlePlayerEvent(const mpv_event *event);
    static void onPlayerWakeup(void *ctx);

    std::shared_ptr<mpv_handle> handle;
    QSet<QString> observedNames;
    // Bumped for every new player instance, so the renderer knows its render
    // context belongs to an old one.
    quint64 instanceSerial = 0;

    std::unique_ptr<MpvFrames> frames; // made with the first player instance
    QPointer<MpvRenderer> renderer; // the one for the current window
    quint64 settledSerial = 0; // last instance whose render context was settled
    bool quitting = false; // a "quit" went to the current instance
    bool creationPending = false; // the first instance waits for the library
    QVector<std::function<void()>> held;
    useroptions::UserOptions userOptions; // the user's mpv.conf, as the last instance got it
    std::unique_ptr<PlayerMessages> messages; // of the current instance; let go before it
    // Destroyed first: whatever is still posted runs before the rest goes.
    PlayerCalls calls;
};

#pragma once
// The QML item that plays video: owns one libmpv player instance, runs its
// commands and property calls for the document, drains its events into
// mpvEvent(), and draws its frames through MpvRenderer (mpvrenderer.h).
//
// Threads: everything here runs on the GUI thread, apart from the two libmpv
// callbacks (they only post to the GUI thread) and createRenderer(), which the
// scene graph calls on its render thread while the GUI thread is blocked.
//
// Ownership: `handle` is shared with the renderer, which keeps a player
// instance alive until the render context it made for it has been freed on the
// render thread (libmpv wants the render context gone first, with its OpenGL
// context current, and never while a draw runs).

#include <mpv/client.h>

#include <QQuickFramebufferObject>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>

class MpvRenderer;

class MpvObject : public QQuickFramebufferObject {
    Q_OBJECT
public:
    // Never throws: if libmpv is missing or the player cannot be created or
    // initialised, the item works without a player instance (commands and
    // writes are ignored, reads answer mpv::qt::ErrorReturn) and says why in
    // the log.
    explicit MpvObject(QQuickItem *parent = nullptr);
    ~MpvObject() override;

    Renderer *createRenderer() const override;

    // For native callers and tests; not part of the document's interface.
    bool hasPlayer() const { return bool(handle); }
    const QSet<QString> &observedPropertyNames() const { return observedNames; }

signals:
    void onUpdate();
    void mpvEvent(QString ev, QVariant value);

public slots:
    void command(QVariant params);
    void setProperty(QString name, QVariant value);
    QVariant getProperty(QString name);
    void observeProperty(QString name);

private slots:
    void doUpdate();
    void on_mpv_events();

private:
    friend class MpvRenderer;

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
};

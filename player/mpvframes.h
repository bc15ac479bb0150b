#pragma once
// Draws the player's frames off screen, on a thread of its own, with an
// OpenGL context of its own that shares textures with the scene graph's
// (Qt::AA_ShareOpenGLContexts). The render context so exists as soon as the
// player instance does, whether the window was ever shown or not, and frames
// keep coming while the window is hidden or minimised: libmpv ends a file that
// starts without a render context, and a picture lost that way never comes
// back. The window's renderer (mpvrenderer.h) copies the latest frame into the
// window (FrameStore::blitTo()).
//
// Threads: constructed, attach()ed and destroyed on the GUI thread. The OpenGL
// context, the render context and the frame textures are made, used and
// freed on the worker thread ("player-render"), always with that context
// current there; libmpv's new-frame callback only posts to the worker.
// setTargetSize() may be called from any thread. The FrameStore is shared
// with the scene graph's render thread under its mutex.
//
// Ownership: the worker holds a reference to the player instance its render
// context was made for and hands it back to the GUI thread only once that
// render context is freed, so an instance never ends before its render
// context. The destructor frees the render context and waits for that.

#include <mpv/render.h>

#include <QOpenGLContext>
#include <QSize>

#include <memory>
#include <mutex>

class MpvObject;
class QOffscreenSurface;
class QOpenGLExtraFunctions;
class QThread;
class FrameWorker;

// The two frame textures, one shown and one drawn into. Textures are shared
// between the worker's context and the scene graph's; the fences say when
// the scene graph's copy of a texture is done, before the worker draws into
// it again.
class FrameStore {
public:
    // Scene graph render thread, its OpenGL context current: copies the
    // latest frame into `targetFbo` (scaled to `targetSize`) through
    // `readFbo`, a framebuffer of that context. False if there is no frame.
    bool blitTo(QOpenGLExtraFunctions *f, unsigned readFbo, unsigned targetFbo, QSize targetSize);

private:
    friend class FrameWorker;
    struct Buffer {
        unsigned texture = 0;
        unsigned fbo = 0; // the worker's context's
        QSize size;
        void *readFence = nullptr; // a GLsync
    };
    std::mutex mutex;
    Buffer buffers[2];
    int front = -1; // the buffer shown, or -1: no frame of the current instance
};

class MpvFrames {
public:
    // GUI thread. `item` receives onUpdate() after every new frame and
    // renderContextSettled() after every attach().
    explicit MpvFrames(MpvObject *item);
    ~MpvFrames();
    MpvFrames(const MpvFrames &) = delete;
    MpvFrames &operator=(const MpvFrames &) = delete;

    // Frees the render context of the previous instance, if any, and makes
    // one for `player` (may be null: only the freeing), then tells the item
    // that instance `serial` has settled, made or refused.
    void attach(std::shared_ptr<mpv_handle> player, quint64 serial);

    // Returns once every attach() so far has settled (its notice to the item
    // may still be on its way).
    void waitAttached();

    // The size, in pixels, frames are drawn at; a change redraws the current
    // frame at the new size.
    void setTargetSize(QSize size);

    const std::shared_ptr<FrameStore> &store() const { return frames; }

private:
    std::shared_ptr<FrameStore> frames;
    QThread *thread = nullptr;
    QOffscreenSurface *surface = nullptr; // made and destroyed on the GUI thread
    FrameWorker *worker = nullptr; // lives on `thread`
};

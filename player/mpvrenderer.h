#pragma once
// Draws the player's frames through libmpv's OpenGL render API straight into
// the window's own framebuffer, before the scene graph draws the items above
// it (the web view). The window no longer clears before rendering: the video,
// or the clear done here when there is none, is the background. Under
// software OpenGL every full-window pass costs about as much as decoding, so
// drawing into an item framebuffer and copying that to the window would be two
// passes where one does.
//
// Threads: created on the GUI thread when the item enters a window; from then
// on its work runs on the scene graph's render thread, called directly by the
// window's signals:
//   synchronize()  beforeSynchronizing: GUI thread blocked, OpenGL context
//                  current. The only place that reads the item.
//   render()       beforeRendering: uses only what synchronize() copied.
//   invalidate()   sceneGraphInvalidated: OpenGL context current.
// The render context is created, used and freed here, always with the window's
// OpenGL context current, and freed before the player instance it belongs to
// is released (that reference goes back to the GUI thread).
//
// libmpv's hardware-decoding interop needs the native display the window
// draws on (VA-API opens its display from it; on X11 also VDPAU). It is read
// once on the GUI thread, in the constructor, and handed to every render
// context made here.

#include <mpv/render.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>

class MpvObject;
class QQuickWindow;

// Lives on the GUI thread and turns libmpv's new-frame callback (a library
// thread) into the item's onUpdate(). It outlives the render context whose
// callback points at it, so that callback never sees a dangling pointer even
// when the item is gone first.
class MpvUpdateRelay : public QObject {
    Q_OBJECT
public:
    QPointer<MpvObject> item;
public slots:
    void frameReady();
};

class MpvRenderer : public QObject {
    Q_OBJECT
public:
    // GUI thread. A child of `window`: if the window goes first, its render
    // thread frees the render context (invalidate()) before this is deleted.
    MpvRenderer(MpvObject *item, QQuickWindow *window);
    ~MpvRenderer() override;

    // What the render context is given besides OpenGL: the native display of
    // the application's platform. Call on the GUI thread.
    struct NativeDisplay {
        int param = MPV_RENDER_PARAM_INVALID; // MPV_RENDER_PARAM_X11_DISPLAY or _WL_DISPLAY
        void *display = nullptr;
    };
    static NativeDisplay nativeDisplay();

private:
    void synchronize();
    void render();
    void invalidate();
    void createContext(MpvObject *owner);
    void releaseContext();
    // Render thread: stops listening to the window and lets the GUI thread
    // delete this, once the item has gone or moved to another window.
    void retire();
    static void *lookupGlProc(void *ctx, const char *name);
    static void onRenderUpdate(void *ctx);

    QPointer<MpvObject> item; // read only in synchronize()
    QQuickWindow *const window;
    const NativeDisplay display;

    // Render-thread state.
    mpv_render_context *renderContext = nullptr;
    std::shared_ptr<mpv_handle> contextOwner; // the instance renderContext was made for
    quint64 contextSerial = 0;
    quint64 failedSerial = 0; // instance whose render context libmpv refused
    MpvUpdateRelay *relay = nullptr;
    bool retired = false;

    // Copied in synchronize() for the next render().
    bool drawVideo = false;
    QSize targetSize;
    unsigned targetFbo = 0;
    QColor background;
};

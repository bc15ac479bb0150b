#pragma once
// Copies the player's latest frame (drawn off screen by mpvframes.h) straight
// into the window's own framebuffer, before the scene graph draws the items
// above it (the web view). The window no longer clears before rendering: the
// video, or the clear done here when there is none, is the background.
//
// Threads: created on the GUI thread when the item enters a window; from then
// on its work runs on the scene graph's render thread, called directly by the
// window's signals:
//   synchronize()  beforeSynchronizing: GUI thread blocked, OpenGL context
//                  current. The only place that reads the item.
//   render()       beforeRendering: uses only what synchronize() copied.
//   invalidate()   sceneGraphInvalidated: OpenGL context current.
// Nothing of the player depends on this: the render context and the frames
// live on without a window, exposed or not.
//
// libmpv's hardware-decoding interop needs the native display the window
// draws on (VA-API opens its display from it; on X11 also VDPAU):
// nativeDisplay() reads it, on the GUI thread.

#include <mpv/render.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <memory>

class FrameStore;
class MpvObject;
class QQuickWindow;

class MpvRenderer : public QObject {
    Q_OBJECT
public:
    // GUI thread. A child of `window`.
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
    void dropReadFbo();
    // Render thread: stops listening to the window and lets the GUI thread
    // delete this, once the item has gone or moved to another window.
    void retire();

    QPointer<MpvObject> item; // read only in synchronize()
    QQuickWindow *const window;

    // Render-thread state.
    unsigned readFbo = 0; // the window's context's, reads the frame texture
    bool retired = false;

    // Copied in synchronize() for the next render().
    std::shared_ptr<FrameStore> frames;
    bool drawVideo = false;
    QSize targetSize;
    unsigned targetFbo = 0;
    QColor background;
};

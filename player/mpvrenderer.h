#pragma once
// Draws the player's frames into the MpvObject's framebuffer through libmpv's
// OpenGL render API.
//
// Threads: lives on the scene graph's render thread. It reads the item only in
// synchronize() and createFramebufferObject(), where the GUI thread is blocked;
// render() uses only what synchronize() copied. The render context is created,
// used and freed here, always with the scene graph's OpenGL context current,
// and freed before the player instance it belongs to is released.

#include <mpv/render.h>

#include <QPointer>
#include <QQuickFramebufferObject>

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

class MpvRenderer : public QQuickFramebufferObject::Renderer {
public:
    explicit MpvRenderer(MpvObject *item);
    ~MpvRenderer() override;

    void render() override;
    QOpenGLFramebufferObject *createFramebufferObject(const QSize &size) override;
    void synchronize(QQuickFramebufferObject *) override;

private:
    void createContext();
    void releaseContext();
    static void *lookupGlProc(void *ctx, const char *name);
    static void onRenderUpdate(void *ctx);

    MpvObject *item;

    // Render-thread state.
    QQuickWindow *window = nullptr;
    mpv_render_context *renderContext = nullptr;
    std::shared_ptr<mpv_handle> contextOwner; // the instance renderContext was made for
    quint64 contextSerial = 0;
    quint64 failedSerial = 0; // instance whose render context libmpv refused
    MpvUpdateRelay *relay = nullptr;
};

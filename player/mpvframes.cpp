#include "mpvframes.h"
#include "mpvlib.h"
#include "mpvobject.h"
#include "mpvrenderer.h"
#include "playerlog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLExtraFunctions>
#include <QThread>

#include <mpv/render_gl.h>

#include <atomic>

#ifndef GL_RGBA8
#define GL_RGBA8 0x8058
#endif

namespace {

// Hands a player instance reference to the GUI thread: if it is the last one,
// the instance is destroyed there, never on the thread that drew its frames.
void releaseOnGuiThread(std::shared_ptr<mpv_handle> &owner)
{
    if (!owner)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (app && app->thread() != QThread::currentThread()) {
        std::shared_ptr<mpv_handle> moved = std::move(owner);
        QMetaObject::invokeMethod(
            app, [moved]() mutable { moved.reset(); }, Qt::QueuedConnection);
    }
    owner.reset();
}

} // namespace

// Everything here runs on the worker thread, apart from the constructor (GUI
// thread, before the move), setTargetSize() and onRenderUpdate() (any thread).
class FrameWorker : public QObject {
public:
    FrameWorker(MpvObject *item, std::shared_ptr<FrameStore> store, QOpenGLContext *gl, QOffscreenSurface *surface)
        : item(item), store(std::move(store)), gl(gl), surface(surface), display(MpvRenderer::nativeDisplay())
    {
    }

    void attach(std::shared_ptr<mpv_handle> player, quint64 serial);
    void setTargetSize(QSize size);
    // Frees everything; the last reference this held to a player instance
    // goes to `last`, for the caller to drop after this returns.
    void teardown(std::shared_ptr<mpv_handle> &last);

private:
    bool makeCurrent();
    void freeContext();
    void draw(bool redraw);
    static void *lookupGlProc(void *ctx, const char *name);
    static void onRenderUpdate(void *ctx);

    MpvObject *const item; // only posted to: queued calls die with it
    const std::shared_ptr<FrameStore> store;
    QOpenGLContext *gl; // owned; lives on this thread
    QOffscreenSurface *const surface;
    const MpvRenderer::NativeDisplay display;

    mpv_render_context *renderContext = nullptr;
    std::shared_ptr<mpv_handle> owner; // the instance renderContext was made for
    std::atomic<bool> drawPosted{false};
    bool warnedCurrent = false;
    QSize drawn;

    std::mutex sizeMutex;
    QSize wanted{640, 360}; // until a window says its size
};

bool FrameWorker::makeCurrent()
{
    if (gl && gl->makeCurrent(surface))
        return true;
    if (!warnedCurrent)
        qCWarning(lcPlayer, "could not make the video OpenGL context current; video cannot be drawn");
    warnedCurrent = true;
    return false;
}

void *FrameWorker::lookupGlProc(void *, const char *name)
{
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (!current)
        return nullptr;
    return reinterpret_cast<void *>(current->getProcAddress(QByteArray(name)));
}

void FrameWorker::onRenderUpdate(void *ctx)
{
    auto *self = static_cast<FrameWorker *>(ctx);
    // One draw pending at a time: it renders whatever is newest then.
    if (!self->drawPosted.exchange(true))
        QMetaObject::invokeMethod(
            self, [self] { self->draw(false); }, Qt::QueuedConnection);
}

void FrameWorker::freeContext()
{
    if (renderContext) {
        // libmpv frees its OpenGL objects here: its context must be current.
        makeCurrent();
        mpvlib::api()->render_context_free(renderContext); // no update callback after this
        renderContext = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        store->front = -1;
    }
    drawn = QSize();
    releaseOnGuiThread(owner);
}

void FrameWorker::attach(std::shared_ptr<mpv_handle> player, quint64 serial)
{
    freeContext();
    const mpvlib::Api *lib = mpvlib::api();
    if (player && lib && makeCurrent()) {
        mpv_opengl_init_params glInit{&FrameWorker::lookupGlProc, nullptr};
        // Without a display libmpv cannot open a VA-API or VDPAU device: "hwdec"
        // would fall back to software decoding (or copy-back) where standalone
        // mpv decodes in hardware.
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
            {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
            {static_cast<mpv_render_param_type>(display.param), display.display},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpv_render_context *ctx = nullptr;
        if (lib->render_context_create(&ctx, player.get(), params) < 0 || !ctx) {
            qCWarning(lcPlayer, "failed to initialize mpv GL context");
        } else {
            const char *api = gl->isOpenGLES() ? "OpenGL ES" : "OpenGL";
            const char *displayKind = display.param == MPV_RENDER_PARAM_X11_DISPLAY ? "X11"
                : display.param == MPV_RENDER_PARAM_WL_DISPLAY                      ? "Wayland"
                                                                                    : "none";
            // Once per render context: a bug report about decoding shows what
            // libmpv had to work with.
            qCInfo(lcPlayer, "render context created: %s on %s, native display: %s", api,
                   qPrintable(QGuiApplication::platformName()), displayKind);
            renderContext = ctx;
            owner = player;
            lib->render_context_set_update_callback(ctx, &FrameWorker::onRenderUpdate, this);
        }
    } else if (player) {
        qCWarning(lcPlayer, "failed to initialize mpv GL context");
    }
    releaseOnGuiThread(player);
    MpvObject *target = item;
    QMetaObject::invokeMethod(
        target, [target, serial] { target->renderContextSettled(serial); }, Qt::QueuedConnection);
}

void FrameWorker::setTargetSize(QSize size)
{
    size = size.expandedTo(QSize(1, 1));
    bool changed;
    {
        std::lock_guard<std::mutex> lock(sizeMutex);
        changed = wanted != size;
        wanted = size;
    }
    if (changed)
        QMetaObject::invokeMethod(
            this, [this] { draw(true); }, Qt::QueuedConnection);
}

void FrameWorker::draw(bool redraw)
{
    if (!redraw)
        drawPosted = false; // before the update: a frame from now on posts again
    if (!renderContext || !makeCurrent())
        return;
    const mpvlib::Api *lib = mpvlib::api();
    const bool newFrame = lib->render_context_update(renderContext) & MPV_RENDER_UPDATE_FRAME;
    QSize size;
    {
        std::lock_guard<std::mutex> lock(sizeMutex);
        size = wanted;
    }
    if (!newFrame && !(redraw && drawn.isValid() && size != drawn))
        return;

    QOpenGLExtraFunctions *f = gl->extraFunctions();
    int index;
    void *fence;
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        index = store->front == 0 ? 1 : 0;
        fence = store->buffers[index].readFence;
        store->buffers[index].readFence = nullptr;
    }
    if (fence) {
        // The scene graph's last copy of this texture must be done first.
        f->glClientWaitSync(static_cast<GLsync>(fence), 0, 1000000000);
        f->glDeleteSync(static_cast<GLsync>(fence));
    }
    // Not shown, so the scene graph does not read it: no lock needed.
    FrameStore::Buffer &b = store->buffers[index];
    if (!b.texture) {
        f->glGenTextures(1, &b.texture);
        f->glGenFramebuffers(1, &b.fbo);
    }
    if (b.size != size) {
        f->glBindTexture(GL_TEXTURE_2D, b.texture);
        f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        f->glBindTexture(GL_TEXTURE_2D, 0);
        f->glBindFramebuffer(GL_FRAMEBUFFER, b.fbo);
        f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b.texture, 0);
        f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        b.size = size;
    }
    mpv_opengl_fbo target{static_cast<int>(b.fbo), size.width(), size.height(), GL_RGBA8};
    // Rows as the window's framebuffer has them (bottom-up), so the copy
    // into it is a plain one.
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    lib->render_context_render(renderContext, params);
    f->glFinish(); // whole before the other context may read it
    {
        std::lock_guard<std::mutex> lock(store->mutex);
        store->front = index;
    }
    drawn = size;
    MpvObject *target2 = item;
    QMetaObject::invokeMethod(
        target2, [target2] { emit target2->onUpdate(); }, Qt::QueuedConnection);
}

void FrameWorker::teardown(std::shared_ptr<mpv_handle> &last)
{
    last = std::move(owner); // ends after the render context, on the caller's thread
    freeContext();
    if (gl && makeCurrent()) {
        QOpenGLExtraFunctions *f = gl->extraFunctions();
        std::lock_guard<std::mutex> lock(store->mutex);
        for (FrameStore::Buffer &b : store->buffers) {
            if (b.readFence)
                f->glDeleteSync(static_cast<GLsync>(b.readFence));
            if (b.fbo)
                f->glDeleteFramebuffers(1, &b.fbo);
            if (b.texture)
                f->glDeleteTextures(1, &b.texture);
            b = FrameStore::Buffer();
        }
        store->front = -1;
        gl->doneCurrent();
    }
    delete gl;
    gl = nullptr;
}

bool FrameStore::blitTo(QOpenGLExtraFunctions *f, unsigned readFbo, unsigned targetFbo, QSize targetSize)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (front < 0)
        return false;
    Buffer &b = buffers[front];
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b.texture, 0);
    f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targetFbo);
    f->glBlitFramebuffer(0, 0, b.size.width(), b.size.height(), 0, 0, targetSize.width(), targetSize.height(),
                         GL_COLOR_BUFFER_BIT, b.size == targetSize ? GL_NEAREST : GL_LINEAR);
    f->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    f->glBindFramebuffer(GL_FRAMEBUFFER, targetFbo);
    if (b.readFence)
        f->glDeleteSync(static_cast<GLsync>(b.readFence));
    b.readFence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    f->glFlush(); // so the worker's wait on the fence can end
    return true;
}

MpvFrames::MpvFrames(MpvObject *item) : frames(std::make_shared<FrameStore>())
{
    // The scene graph's contexts share with this one; without it the frames
    // are drawn (libmpv plays as usual) but never reach the window.
    QOpenGLContext *share = QOpenGLContext::globalShareContext();
    if (!share)
        qCWarning(lcPlayer, "no shared OpenGL context: video cannot reach the window");
    auto *gl = new QOpenGLContext;
    gl->setFormat(share ? share->format() : QSurfaceFormat::defaultFormat());
    gl->setShareContext(share);
    if (!gl->create())
        qCWarning(lcPlayer, "could not create an OpenGL context for video");
    surface = new QOffscreenSurface;
    surface->setFormat(gl->format());
    surface->create();

    thread = new QThread;
    thread->setObjectName(QStringLiteral("player-render"));
    worker = new FrameWorker(item, frames, gl, surface);
    worker->moveToThread(thread);
    gl->moveToThread(thread);
    thread->start();
}

MpvFrames::~MpvFrames()
{
    std::shared_ptr<mpv_handle> last;
    FrameWorker *w = worker;
    QMetaObject::invokeMethod(
        w, [w, &last] { w->teardown(last); }, Qt::BlockingQueuedConnection);
    thread->quit();
    thread->wait();
    delete worker;
    delete thread;
    delete surface;
    last.reset(); // the render context is gone: the instance may end now
}

void MpvFrames::attach(std::shared_ptr<mpv_handle> player, quint64 serial)
{
    FrameWorker *w = worker;
    QMetaObject::invokeMethod(
        w, [w, player = std::move(player), serial]() mutable { w->attach(std::move(player), serial); },
        Qt::QueuedConnection);
}

void MpvFrames::waitAttached()
{
    // The worker takes its calls in order: this one comes after the attaches.
    QMetaObject::invokeMethod(
        worker, [] {}, Qt::BlockingQueuedConnection);
}

void MpvFrames::setTargetSize(QSize size) { worker->setTargetSize(size); }

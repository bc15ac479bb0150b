#include "mpvrenderer.h"
#include "mpvlib.h"
#include "mpvobject.h"
#include "playerlog.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QThread>

#include <mpv/render_gl.h>

namespace {

// Hands a player instance reference to the GUI thread: if it is the last one,
// the instance is destroyed there, never on the render thread (libmpv forbids
// waiting on its core from a render thread).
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

void MpvUpdateRelay::frameReady()
{
    if (item)
        emit item->onUpdate();
}

MpvRenderer::MpvRenderer(MpvObject *item, QQuickWindow *window) : QObject(window), item(item), window(window)
{
    connect(window, &QQuickWindow::beforeSynchronizing, this, &MpvRenderer::synchronize, Qt::DirectConnection);
    connect(window, &QQuickWindow::beforeRendering, this, &MpvRenderer::render, Qt::DirectConnection);
    connect(window, &QQuickWindow::sceneGraphInvalidated, this, &MpvRenderer::invalidate, Qt::DirectConnection);
}

MpvRenderer::~MpvRenderer()
{
    if (renderContext) {
        // Only reachable if the window went without invalidating its scene
        // graph. Freeing without the OpenGL context, or ending the instance
        // before its render context, is undefined in libmpv: keep both.
        qCWarning(lcPlayer, "render context left behind without its OpenGL context");
        new std::shared_ptr<mpv_handle>(std::move(contextOwner));
        return; // the relay too: the context's update callback points at it
    }
    if (relay)
        relay->deleteLater();
}

void *MpvRenderer::lookupGlProc(void *, const char *name)
{
    QOpenGLContext *gl = QOpenGLContext::currentContext();
    if (!gl)
        return nullptr;
    return reinterpret_cast<void *>(gl->getProcAddress(QByteArray(name)));
}

void MpvRenderer::onRenderUpdate(void *ctx)
{
    QMetaObject::invokeMethod(static_cast<QObject *>(ctx), "frameReady", Qt::QueuedConnection);
}

void MpvRenderer::createContext(MpvObject *owner)
{
    const mpvlib::Api *lib = mpvlib::api();
    if (!lib || !owner->handle)
        return;
    mpv_opengl_init_params glInit{&MpvRenderer::lookupGlProc, nullptr};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const quint64 serial = owner->instanceSerial;
    mpv_render_context *ctx = nullptr;
    if (lib->render_context_create(&ctx, owner->handle.get(), params) < 0 || !ctx) {
        failedSerial = serial;
        qCWarning(lcPlayer, "failed to initialize mpv GL context");
    } else {
        qCDebug(lcPlayer, "render context created");
        renderContext = ctx;
        contextOwner = owner->handle;
        contextSerial = serial;

        relay = new MpvUpdateRelay;
        relay->item = owner;
        relay->moveToThread(owner->thread());
        lib->render_context_set_update_callback(ctx, &MpvRenderer::onRenderUpdate, relay);
    }
    // Commands held for this instance can go now, with or without video.
    QMetaObject::invokeMethod(
        owner, [owner, serial]() { owner->renderContextSettled(serial); }, Qt::QueuedConnection);
}

void MpvRenderer::releaseContext()
{
    if (renderContext) {
        // No more update callbacks once this returns; the relay can go.
        mpvlib::api()->render_context_free(renderContext);
        renderContext = nullptr;
    }
    if (relay) {
        relay->deleteLater();
        relay = nullptr;
    }
    releaseOnGuiThread(contextOwner);
}

void MpvRenderer::retire()
{
    releaseContext();
    retired = true;
    drawVideo = false;
    disconnect(window, nullptr, this, nullptr);
    deleteLater(); // this object belongs to the GUI thread
}

void MpvRenderer::synchronize()
{
    if (retired)
        return;
    MpvObject *owner = item.data();
    if (!owner || owner->window() != window || owner->renderer != this) {
        retire();
        return;
    }
    if (renderContext && contextSerial != owner->instanceSerial)
        releaseContext(); // the player was replaced after a shutdown
    if (!renderContext && owner->handle && failedSerial != owner->instanceSerial)
        createContext(owner);

    drawVideo = renderContext && owner->isVisible() && owner->opacity() > 0;
    const qreal dpr = window->effectiveDevicePixelRatio();
    if (QOpenGLFramebufferObject *target = window->renderTarget()) {
        targetFbo = target->handle();
        targetSize = target->size();
    } else {
        targetFbo = window->openglContext() ? window->openglContext()->defaultFramebufferObject() : 0;
        targetSize = window->size() * dpr;
    }
    background = window->color();
}

void MpvRenderer::render()
{
    if (retired)
        return;
    if (!drawVideo) {
        // The window does not clear for us any more.
        if (QOpenGLContext *gl = QOpenGLContext::currentContext()) {
            QOpenGLFunctions *f = gl->functions();
            f->glClearColor(float(background.redF()), float(background.greenF()), float(background.blueF()),
                            float(background.alphaF()));
            f->glClear(GL_COLOR_BUFFER_BIT);
        }
        return;
    }
    window->resetOpenGLState();
    mpv_opengl_fbo target{static_cast<int>(targetFbo), targetSize.width(), targetSize.height(), 0};
    // The scene graph draws with OpenGL's bottom-up rows into this target.
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpvlib::api()->render_context_render(renderContext, params);
    window->resetOpenGLState();
}

void MpvRenderer::invalidate()
{
    // The window's OpenGL resources are going; a later synchronisation makes
    // a render context again if the window comes back.
    releaseContext();
    failedSerial = 0;
    drawVideo = false;
}

#include "mpvrenderer.h"
#include "mpvlib.h"
#include "mpvobject.h"
#include "playerlog.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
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
        QMetaObject::invokeMethod(app, [moved]() mutable { moved.reset(); }, Qt::QueuedConnection);
    }
    owner.reset();
}

} // namespace

void MpvUpdateRelay::frameReady()
{
    if (item)
        emit item->onUpdate();
}

MpvRenderer::MpvRenderer(MpvObject *item) : item(item) {}

MpvRenderer::~MpvRenderer()
{
    // The scene graph deletes its nodes with the OpenGL context current.
    releaseContext();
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

void MpvRenderer::createContext()
{
    const mpvlib::Api *lib = mpvlib::api();
    if (!lib || !item->handle)
        return;
    mpv_opengl_init_params glInit{&MpvRenderer::lookupGlProc, nullptr};
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context *ctx = nullptr;
    if (lib->render_context_create(&ctx, item->handle.get(), params) < 0 || !ctx) {
        failedSerial = item->instanceSerial;
        qCWarning(lcPlayer, "failed to initialize mpv GL context");
        return;
    }
    qCDebug(lcPlayer, "render context created");
    renderContext = ctx;
    contextOwner = item->handle;
    contextSerial = item->instanceSerial;

    relay = new MpvUpdateRelay;
    relay->item = item;
    relay->moveToThread(item->thread());
    lib->render_context_set_update_callback(ctx, &MpvRenderer::onRenderUpdate, relay);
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

void MpvRenderer::synchronize(QQuickFramebufferObject *)
{
    // GUI thread blocked, OpenGL context current, no draw running.
    window = item->window();
    if (renderContext && contextSerial != item->instanceSerial)
        releaseContext(); // the player was replaced after a shutdown
    if (!renderContext && item->handle && failedSerial != item->instanceSerial)
        createContext();
}

QOpenGLFramebufferObject *MpvRenderer::createFramebufferObject(const QSize &size)
{
    // A refused render context is tried again here, at the next size change.
    if (!renderContext && item->handle)
        createContext();
    return QQuickFramebufferObject::Renderer::createFramebufferObject(size);
}

void MpvRenderer::render()
{
    if (window)
        window->resetOpenGLState();
    if (renderContext) {
        QOpenGLFramebufferObject *fbo = framebufferObject();
        mpv_opengl_fbo target{static_cast<int>(fbo->handle()), fbo->width(), fbo->height(), 0};
        int flipY = 0;
        mpv_render_param params[] = {
            {MPV_RENDER_PARAM_OPENGL_FBO, &target},
            {MPV_RENDER_PARAM_FLIP_Y, &flipY},
            {MPV_RENDER_PARAM_INVALID, nullptr},
        };
        mpvlib::api()->render_context_render(renderContext, params);
    }
    if (window)
        window->resetOpenGLState();
}

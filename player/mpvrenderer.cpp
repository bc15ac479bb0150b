#include "mpvrenderer.h"
#include "mpvlib.h"
#include "mpvobject.h"
#include "playerlog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QThread>

#include <mpv/render_gl.h>
#include <qpa/qplatformnativeinterface.h>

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

MpvRenderer::NativeDisplay MpvRenderer::nativeDisplay()
{
    NativeDisplay out;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    if (!native)
        return out;
    const QString platform = QGuiApplication::platformName();
    // "wayland", "wayland-egl", "wayland-xcomposite-egl", ...
    if (platform.startsWith(QLatin1String("wayland"))) {
        out.param = MPV_RENDER_PARAM_WL_DISPLAY;
        out.display = native->nativeResourceForIntegration(QByteArrayLiteral("wl_display"));
    } else if (platform == QLatin1String("xcb")) {
        out.param = MPV_RENDER_PARAM_X11_DISPLAY;
        out.display = native->nativeResourceForIntegration(QByteArrayLiteral("display"));
    }
    if (!out.display)
        out.param = MPV_RENDER_PARAM_INVALID;
    return out;
}

MpvRenderer::MpvRenderer(MpvObject *item, QQuickWindow *window)
    : QObject(window), item(item), window(window), display(nativeDisplay())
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
    // Without a display libmpv cannot open a VA-API or VDPAU device: "hwdec"
    // would fall back to software decoding (or copy-back) where standalone
    // mpv decodes in hardware.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &glInit},
        {static_cast<mpv_render_param_type>(display.param), display.display},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const quint64 serial = owner->instanceSerial;
    mpv_render_context *ctx = nullptr;
    if (lib->render_context_create(&ctx, owner->handle.get(), params) < 0 || !ctx) {
        failedSerial = serial;
        qCWarning(lcPlayer, "failed to initialize mpv GL context");
    } else {
        QOpenGLContext *gl = QOpenGLContext::currentContext();
        const char *api = gl && gl->isOpenGLES() ? "OpenGL ES" : "OpenGL";
        const char *displayKind = display.param == MPV_RENDER_PARAM_X11_DISPLAY ? "X11"
            : display.param == MPV_RENDER_PARAM_WL_DISPLAY                      ? "Wayland"
                                                                                : "none";
        // Once per render context: a bug report about decoding shows what
        // libmpv had to work with.
        qCInfo(lcPlayer, "render context created: %s on %s, native display: %s", api,
               qPrintable(QGuiApplication::platformName()), displayKind);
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

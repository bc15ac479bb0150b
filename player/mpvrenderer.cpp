/*
 * Puts the player's frame, or a plain clear in the window's colour, beneath the scene on each
 * rendered frame. synchronize() copies the target, the frame store and the visibility from the
 * item while the GUI thread is blocked, and render() then works from those copies alone. When the
 * item has gone, moved or taken another renderer, synchronize() retires this object instead.
 */
#include "mpvrenderer.h"
#include "mpvframes.h"
#include "mpvobject.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QQuickWindow>

#include <qpa/qplatformnativeinterface.h>

// The two fields agree on return: a platform other than Wayland or xcb, or a display that comes
// back null, leaves MPV_RENDER_PARAM_INVALID with a null pointer.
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

MpvRenderer::MpvRenderer(MpvObject *item, QQuickWindow *window) : QObject(window), item(item), window(window)
{
    // Direct connections are required: this object lives on the GUI thread, so an automatic one
    // would queue the slots there when the render thread emits, too late and without the OpenGL
    // context.
    connect(window, &QQuickWindow::beforeSynchronizing, this, &MpvRenderer::synchronize, Qt::DirectConnection);
    connect(window, &QQuickWindow::beforeRendering, this, &MpvRenderer::render, Qt::DirectConnection);
    connect(window, &QQuickWindow::sceneGraphInvalidated, this, &MpvRenderer::invalidate, Qt::DirectConnection);
}

// A framebuffer name left over here went with the window's OpenGL context.
MpvRenderer::~MpvRenderer() = default;

void MpvRenderer::dropReadFbo()
{
    // Deleting needs a current context; without one the name is merely forgotten, and render()
    // generates a new one when it next sees 0.
    QOpenGLContext *gl = QOpenGLContext::currentContext();
    if (readFbo && gl)
        gl->extraFunctions()->glDeleteFramebuffers(1, &readFbo);
    readFbo = 0;
}

void MpvRenderer::retire()
{
    dropReadFbo();
    frames.reset();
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
    const qreal dpr = window->effectiveDevicePixelRatio();
    // A render target already reports its size in pixels, whereas the window's size must be
    // scaled: 1280x720 at a ratio of 1.5 gives 1920x1080.
    if (QOpenGLFramebufferObject *target = window->renderTarget()) {
        targetFbo = target->handle();
        targetSize = target->size();
    } else {
        targetFbo = window->openglContext() ? window->openglContext()->defaultFramebufferObject() : 0;
        targetSize = window->size() * dpr;
    }
    // Frames are drawn at the size they are shown at, so the copy is 1:1.
    if (owner->frames)
        owner->frames->setTargetSize(targetSize);
    // The shared pointer keeps the store alive through render(), even if the item lets go of it
    // meanwhile.
    frames = owner->frames ? owner->frames->store() : nullptr;
    drawVideo = frames && owner->isVisible() && owner->opacity() > 0;
    background = window->color();
}

void MpvRenderer::render()
{
    if (retired)
        return;
    QOpenGLContext *gl = QOpenGLContext::currentContext();
    if (!gl)
        return;
    QOpenGLExtraFunctions *f = gl->extraFunctions();
    if (drawVideo) {
        window->resetOpenGLState();
        if (!readFbo)
            f->glGenFramebuffers(1, &readFbo);
        // When this answers false, control falls through to the clear below, so the background is
        // still painted.
        const bool drawn = frames->blitTo(f, readFbo, targetFbo, targetSize);
        window->resetOpenGLState();
        if (drawn)
            return;
    }
    // The window does not clear for us any more.
    f->glClearColor(float(background.redF()), float(background.greenF()), float(background.blueF()),
                    float(background.alphaF()));
    f->glClear(GL_COLOR_BUFFER_BIT);
}

void MpvRenderer::invalidate()
{
    // The window's OpenGL resources are going; the player's are not its.
    dropReadFbo();
    drawVideo = false;
}

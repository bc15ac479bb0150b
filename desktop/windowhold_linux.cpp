// Linux layer of windowhold: on X11 the MIT-SCREEN-SAVER extension's suspend,
// which holds off the screen saver and DPMS for this client only and ends
// with its connection, so nothing server-wide is changed or left behind; on
// Wayland an idle inhibitor (zwp_idle_inhibit_manager_v1) on the shell's
// window, where the compositor offers one.
#include "windowhold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"

namespace windowhold {

namespace {

bool onPlatform(bool wayland)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    const QString name = QGuiApplication::platformName();
    // "wayland", "wayland-egl", ...
    return wayland ? name.startsWith(QLatin1String("wayland")) : name == QLatin1String("xcb");
}

// The idle inhibitor of the shell's window. An inhibitor belongs to a surface,
// and Qt makes a new surface each time a window is shown (once it is exposed,
// not yet when it becomes visible): it is made again then. The manager is
// bound on an event queue of its own, so that nothing of Qt's queue is
// dispatched here; neither it nor an inhibitor has events.
class WaylandHold : public QObject {
public:
    static WaylandHold &instance()
    {
        static WaylandHold *hold = new WaylandHold(QCoreApplication::instance());
        return *hold;
    }

    bool take()
    {
        if (!manager)
            return false;
        held = true;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            if (window->type() != Qt::Window || watched.contains(window))
                continue;
            watched << window;
            window->installEventFilter(this);
            connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
                if (!visible && window == inhibited)
                    dropInhibitor();
            });
        }
        for (QWindow *window : QGuiApplication::topLevelWindows())
            if (window->type() == Qt::Window && window->isExposed() && inhibit(window))
                break;
        return true;
    }

    void release()
    {
        held = false;
        dropInhibitor();
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && held && (!inhibitor || object == inhibited)) {
            auto *window = static_cast<QWindow *>(object);
            if (window->isExposed())
                inhibit(window);
        }
        return false;
    }

private:
    explicit WaylandHold(QObject *parent) : QObject(parent)
    {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        display = native ? static_cast<wl_display *>(native->nativeResourceForIntegration("wl_display")) : nullptr;
        if (!display)
            return;
        queue = wl_display_create_queue(display);
        auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
        wl_registry *registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        static const wl_registry_listener listener = {
            [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
                auto *self = static_cast<WaylandHold *>(data);
                if (!self->manager && qstrcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
                    self->manager = static_cast<zwp_idle_inhibit_manager_v1 *>(
                        wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
            },
            [](void *, wl_registry *, uint32_t) {},
        };
        wl_registry_add_listener(registry, &listener, this);
        wl_display_roundtrip_queue(display, queue);
        wl_registry_destroy(registry);
    }

    // Whether the window's current surface is inhibited now.
    bool inhibit(QWindow *window)
    {
        QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
        auto *surface = static_cast<wl_surface *>(native->nativeResourceForWindow("surface", window));
        if (!surface)
            return false;
        if (inhibitor && surface == inhibitedSurface)
            return true;
        dropInhibitor();
        inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(manager, surface);
        inhibited = window;
        inhibitedSurface = surface;
        wl_display_flush(display);
        return true;
    }

    void dropInhibitor()
    {
        if (!inhibitor)
            return;
        zwp_idle_inhibitor_v1_destroy(inhibitor);
        inhibitor = nullptr;
        inhibited = nullptr;
        inhibitedSurface = nullptr;
        wl_display_flush(display);
    }

    wl_display *display = nullptr;
    wl_event_queue *queue = nullptr;
    zwp_idle_inhibit_manager_v1 *manager = nullptr;
    zwp_idle_inhibitor_v1 *inhibitor = nullptr;
    // The window and the surface of that window the inhibitor is for.
    QPointer<QWindow> inhibited;
    wl_surface *inhibitedSurface = nullptr;
    QList<QPointer<QWindow>> watched;
    bool held = false;
};

bool waylandHeld = false;

} // namespace

} // namespace windowhold

// Here, after every use of Qt's names: Xlib's macros (Expose, None, Bool) clash with them.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace windowhold {

namespace {

// Qt's own X connection; null on another platform or without a GUI application.
Display *x11Display()
{
    if (!onPlatform(false))
        return nullptr;
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<Display *>(native->nativeResourceForIntegration(QByteArrayLiteral("display")))
                  : nullptr;
}

// Suspend came with version 1.1 of the extension.
bool canSuspend(Display *display)
{
    int event = 0, error = 0, major = 0, minor = 0;
    return XScreenSaverQueryExtension(display, &event, &error) && XScreenSaverQueryVersion(display, &major, &minor)
        && (major > 1 || (major == 1 && minor >= 1));
}

Display *suspendedOn = nullptr;

} // namespace

QString take()
{
    if (onPlatform(true)) {
        if (!WaylandHold::instance().take())
            return QString();
        waylandHeld = true;
        return QStringLiteral("Wayland zwp_idle_inhibit_manager_v1");
    }
    Display *display = x11Display();
    if (!display || !canSuspend(display))
        return QString();
    XScreenSaverSuspend(display, True);
    XFlush(display);
    suspendedOn = display;
    return QStringLiteral("X11 XScreenSaverSuspend");
}

void release()
{
    if (waylandHeld) {
        WaylandHold::instance().release();
        waylandHeld = false;
    }
    if (!suspendedOn)
        return;
    // The connection is Qt's for the life of the application.
    XScreenSaverSuspend(suspendedOn, False);
    XFlush(suspendedOn);
    suspendedOn = nullptr;
}

} // namespace windowhold

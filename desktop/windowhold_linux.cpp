// Linux layer of windowhold: on X11 the MIT-SCREEN-SAVER extension's suspend,
// which holds off the screen saver and DPMS for this client only and ends
// with its connection, so nothing server-wide is changed or left behind.
#include "windowhold.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <qpa/qplatformnativeinterface.h>

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace windowhold {

namespace {

// Qt's own X connection; null on another platform or without a GUI application.
Display *x11Display()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || QGuiApplication::platformName() != QLatin1String("xcb"))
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
    if (!suspendedOn)
        return;
    // The connection is Qt's for the life of the application.
    XScreenSaverSuspend(suspendedOn, False);
    XFlush(suspendedOn);
    suspendedOn = nullptr;
}

} // namespace windowhold

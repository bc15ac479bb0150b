#!/usr/bin/python3
"""Small X11 requests the tests make as a window manager, a panel or a user
would, through libX11 and ctypes only (Debian's python3 needs no extra
modules). Window ids are decimal or 0x hex.

    xwin.py close WINDOW     WM_PROTOCOLS / WM_DELETE_WINDOW to the window, as
                             a close button does (unlike `xdotool windowclose`,
                             which destroys it, this leaves the decision to
                             the application)
    xwin.py maximize WINDOW  the EWMH _NET_WM_STATE request (add both
                             maximized states) to the root window, as a
                             title-bar double click does
    xwin.py trayowner        prints the window holding _NET_SYSTEM_TRAY_S0
                             (the system tray of screen 0, what Qt asks when
                             it decides whether a tray is there); exits 1 when
                             no one holds it
    xwin.py grab MS X Y W H WINDOW...
                             every MS milliseconds one line: the time (ms
                             since the epoch), then for each window a digest
                             of the pixels in its rectangle X,Y W*H ("-" when
                             that grab failed), the windows grabbed one right
                             after the other; until standard input closes.
                             One process for the whole run, and only the
                             pixels asked for: cheap enough to keep its pace
                             on a crowded machine, where a grab by xwd could
                             take a second
"""
import ctypes
import ctypes.util
import hashlib
import select
import sys
import time

ClientMessage = 33
NoEventMask = 0
SubstructureNotifyMask = 1 << 19
SubstructureRedirectMask = 1 << 20
NET_WM_STATE_ADD = 1
ZPixmap = 2
AllPlanes = ctypes.c_ulong(-1).value


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as far as the pixels go.
    _fields_ = [
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int),
        ("data", ctypes.c_void_p),
        ("byte_order", ctypes.c_int),
        ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int),
        ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("bytes_per_line", ctypes.c_int),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def libx11():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XGetImage.restype = ctypes.POINTER(XImage)
    x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                            ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x.XFree.argtypes = [ctypes.c_void_p]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return x


# A failed request (a window gone or unmapped) must not end the process.
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda dpy, ev: 0)


def digest(x, dpy, window, rect):
    img = x.XGetImage(dpy, window, rect[0], rect[1], rect[2], rect[3], AllPlanes, ZPixmap)
    if not img:
        return "-"
    try:
        im = img.contents
        return hashlib.sha1(ctypes.string_at(im.data, im.bytes_per_line * im.height)).hexdigest()[:20]
    finally:
        x.XFree(img.contents.data)
        x.XFree(img)


def grab(x, dpy, interval_ms, rect, windows):
    x.XSetErrorHandler(ERROR_HANDLER)
    while True:
        started = time.time()
        hashes = [digest(x, dpy, w, rect) for w in windows]
        sys.stdout.write("%d %s\n" % (round(started * 1000), " ".join(hashes)))
        sys.stdout.flush()
        left = interval_ms / 1000 - (time.time() - started)
        readable, _, _ = select.select([sys.stdin], [], [], max(0, left))
        if readable and not sys.stdin.buffer.read1(4096):
            return 0


def client_message(x, dpy, window, message_type, data):
    ev = XEvent()
    ev.xclient.type = ClientMessage
    ev.xclient.window = window
    ev.xclient.message_type = x.XInternAtom(dpy, message_type, 0)
    ev.xclient.format = 32
    for i, value in enumerate(data):
        ev.xclient.data[i] = value
    return ev


def close(x, dpy, window):
    ev = client_message(x, dpy, window, b"WM_PROTOCOLS", [x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0), 0])
    return x.XSendEvent(dpy, window, 0, NoEventMask, ctypes.byref(ev))


def maximize(x, dpy, window):
    ev = client_message(x, dpy, window, b"_NET_WM_STATE", [
        NET_WM_STATE_ADD,
        x.XInternAtom(dpy, b"_NET_WM_STATE_MAXIMIZED_VERT", 0),
        x.XInternAtom(dpy, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0),
        1,  # from an application
    ])
    mask = SubstructureRedirectMask | SubstructureNotifyMask
    return x.XSendEvent(dpy, x.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(ev))


def main(argv):
    sends = {"close": close, "maximize": maximize}
    if len(argv) == 3 and argv[1] in sends:
        window = int(argv[2], 0)
    elif len(argv) >= 8 and argv[1] == "grab":
        interval_ms, *rect = (int(a) for a in argv[2:7])
        windows = [int(a, 0) for a in argv[7:]]
    elif len(argv) != 2 or argv[1] != "trayowner":
        sys.stderr.write("usage: xwin.py close|maximize WINDOW | xwin.py trayowner"
                         " | xwin.py grab MS X Y W H WINDOW...\n")
        return 2
    x = libx11()
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.stderr.write("xwin: cannot open display\n")
        return 2
    try:
        if argv[1] == "grab":
            return grab(x, dpy, interval_ms, rect, windows)
        if argv[1] == "trayowner":
            owner = x.XGetSelectionOwner(dpy, x.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0))
            if not owner:
                return 1
            print(hex(owner))
            return 0
        ok = sends[argv[1]](x, dpy, window)
        x.XFlush(dpy)
        if not ok:
            sys.stderr.write("xwin: XSendEvent failed\n")
            return 1
        return 0
    finally:
        x.XCloseDisplay(dpy)


if __name__ == "__main__":
    sys.exit(main(sys.argv))

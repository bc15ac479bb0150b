#!/usr/bin/python3
"""Prints the window that owns the X11 system tray of screen 0, if any.

The tray is whatever holds the _NET_SYSTEM_TRAY_S0 selection (the freedesktop
system tray protocol); Qt asks the same when it decides whether a tray is
there. Exits 1 when no one holds it. Uses only libX11 through ctypes.
"""
import ctypes
import ctypes.util
import sys


def main():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XGetSelectionOwner.restype = ctypes.c_ulong
    x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]

    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.stderr.write("trayowner: cannot open display\n")
        return 2
    owner = x.XGetSelectionOwner(dpy, x.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0))
    x.XCloseDisplay(dpy)
    if not owner:
        return 1
    print(hex(owner))
    return 0


if __name__ == "__main__":
    sys.exit(main())

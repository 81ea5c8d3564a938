#!/usr/bin/env python3
"""Small X11 requests the editor checks need and the installed tools lack (Xlib through ctypes, nothing to build):

  x11.py wm-running       exit 0 when a window manager has announced itself on the root window
  x11.py origin WINDOW    print where WINDOW's top left corner is on the screen, as "X Y"
  x11.py close WINDOW     ask WINDOW (decimal or 0x hex id) to close as a window manager's close button does: a
                          WM_DELETE_WINDOW message under WM_PROTOCOLS (xdotool's windowclose destroys the window
                          instead, which no application expects)

Exit status 0 on success, 1 otherwise (no display, no such window, no window manager)."""
import ctypes
import ctypes.util
import sys

xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
xlib.XFree.argtypes = [ctypes.c_void_p]
xlib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                       ctypes.POINTER(ctypes.c_ulong)]
xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
xlib.XSetErrorHandler.argtypes = [ERROR_HANDLER]

CLIENT_MESSAGE = 33
ANY_PROPERTY_TYPE = 0
errors = []


@ERROR_HANDLER
def on_error(_display, _event):
    errors.append(True)
    return 0


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def wm_running(display):
    atom = xlib.XInternAtom(display, b"_NET_SUPPORTING_WM_CHECK", 0)
    actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
    count, remaining, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
    xlib.XGetWindowProperty(display, xlib.XDefaultRootWindow(display), atom, 0, 1, 0, ANY_PROPERTY_TYPE,
                            ctypes.byref(actual_type), ctypes.byref(actual_format), ctypes.byref(count),
                            ctypes.byref(remaining), ctypes.byref(data))
    if data:
        xlib.XFree(data)
    return count.value > 0


def origin(display, window):
    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    if not xlib.XTranslateCoordinates(display, window, xlib.XDefaultRootWindow(display), 0, 0, ctypes.byref(x),
                                      ctypes.byref(y), ctypes.byref(child)):
        return False
    print(x.value, y.value)
    return True


def close(display, window):
    event = Event()
    event.client.type = CLIENT_MESSAGE
    event.client.window = window
    event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    return True


def main(argv):
    display = xlib.XOpenDisplay(None)
    if not display:
        print("x11.py: no display", file=sys.stderr)
        return 1
    xlib.XSetErrorHandler(on_error)
    if argv[1:] == ["wm-running"]:
        ok = wm_running(display)
    elif len(argv) == 3 and argv[1] == "origin":
        ok = origin(display, int(argv[2], 0))
    elif len(argv) == 3 and argv[1] == "close":
        ok = close(display, int(argv[2], 0))
    else:
        print(__doc__, file=sys.stderr)
        return 1
    xlib.XSync(display, 0)
    xlib.XCloseDisplay(display)
    return 0 if ok and not errors else 1


sys.exit(main(sys.argv))

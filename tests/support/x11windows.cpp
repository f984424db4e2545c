#include "x11windows.h"

#include <QByteArray>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

class Connection
{
public:
    Connection() : display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display)
            XCloseDisplay(display);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    Display *const display;
};

QString titleOf(Display *display, Window window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &items, &after,
                           &data) == Success && data) {
        const QString title = QString::fromUtf8(reinterpret_cast<const char *>(data), int(items));
        XFree(data);
        if (!title.isEmpty())
            return title;
    }
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        const QString title = QString::fromLocal8Bit(name);
        XFree(name);
        return title;
    }
    return QString();
}

bool pressKeyIn(unsigned long window, KeySym key)
{
    Connection connection;
    Display *display = connection.display;
    if (!display)
        return false;
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    const KeyCode code = XKeysymToKeycode(display, key);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    return true;
}

} // namespace

QList<unsigned long> X11Windows::visibleWindowsTitled(const QString &title)
{
    QList<unsigned long> found;
    Connection connection;
    Display *display = connection.display;
    if (!display)
        return found;
    Window root = 0;
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return found;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes = {};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        if (titleOf(display, children[i]) == title)
            found.append(children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

qint64 X11Windows::processOf(unsigned long window)
{
    Connection connection;
    Display *display = connection.display;
    if (!display)
        return 0;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char *data = nullptr;
    qint64 pid = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &items, &after, &data) == Success && data) {
        if (items == 1 && format == 32)
            pid = qint64(*reinterpret_cast<const unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

bool X11Windows::pressReturnIn(unsigned long window)
{
    return pressKeyIn(window, XK_Return);
}

bool X11Windows::pressEscapeIn(unsigned long window)
{
    return pressKeyIn(window, XK_Escape);
}

bool X11Windows::clickAt(const QPoint &position, unsigned button)
{
    Connection connection;
    Display *display = connection.display;
    if (!display)
        return false;
    XTestFakeMotionEvent(display, DefaultScreen(display), position.x(), position.y(), CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    return true;
}

bool X11Windows::doubleClickAt(const QPoint &position)
{
    Connection connection;
    Display *display = connection.display;
    if (!display)
        return false;
    XTestFakeMotionEvent(display, DefaultScreen(display), position.x(), position.y(), CurrentTime);
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
    return true;
}

#include "systemtrayhost.h"

#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

constexpr long SystemTrayRequestDock = 0;
constexpr int IconSize = 24; // pixels
constexpr int StripWidth = IconSize * 4;

// Icon windows come and go at their owner's will; a request about one that
// just vanished must not end the test program, as Xlib's default handler would.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

} // namespace

SystemTrayHost::SystemTrayHost(QObject *parent)
    : QObject(parent)
{
    XSetErrorHandler(ignoreErrors);
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    selection = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
    opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    if (XGetSelectionOwner(display, selection) != 0)
        return;

    XSetWindowAttributes attributes = {};
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.override_redirect = True;
    const Window strip = XCreateWindow(display, root, DisplayWidth(display, screen) - StripWidth, 0,
                                       StripWidth, IconSize, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    XSelectInput(display, strip, SubstructureNotifyMask | StructureNotifyMask);
    XMapRaised(display, strip);
    XSetSelectionOwner(display, selection, strip, CurrentTime);
    if (XGetSelectionOwner(display, selection) != strip) {
        XDestroyWindow(display, strip);
        XFlush(display);
        return;
    }
    trayWindow = strip;

    // Clients that started before the tray learn of it from this broadcast.
    XEvent manager = {};
    manager.xclient.type = ClientMessage;
    manager.xclient.window = root;
    manager.xclient.message_type = XInternAtom(display, "MANAGER", False);
    manager.xclient.format = 32;
    manager.xclient.data.l[0] = CurrentTime;
    manager.xclient.data.l[1] = long(selection);
    manager.xclient.data.l[2] = long(strip);
    XSendEvent(display, root, False, StructureNotifyMask, &manager);
    XFlush(display);

    notifier = new QSocketNotifier(ConnectionNumber(display), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SystemTrayHost::processEvents);
}

SystemTrayHost::~SystemTrayHost()
{
    shutDown();
    if (display)
        XCloseDisplay(display);
}

void SystemTrayHost::shutDown()
{
    if (!trayWindow)
        return;
    delete notifier;
    notifier = nullptr;
    // Icons go back to the root window instead of dying with the strip.
    const Window root = DefaultRootWindow(display);
    for (unsigned long icon : std::as_const(docked))
        XReparentWindow(display, icon, root, 0, 0);
    XSetSelectionOwner(display, selection, 0, CurrentTime);
    XDestroyWindow(display, trayWindow);
    XSync(display, False);
    trayWindow = 0;
    docked.clear();
}

QList<unsigned long> SystemTrayHost::icons()
{
    QList<unsigned long> showing;
    if (!trayWindow)
        return showing;
    XSync(display, False);
    processEvents();
    for (unsigned long icon : std::as_const(docked)) {
        if (isShowing(icon))
            showing.append(icon);
    }
    return showing;
}

bool SystemTrayHost::isShowing(unsigned long icon) const
{
    XWindowAttributes attributes = {};
    return XGetWindowAttributes(display, icon, &attributes) && attributes.map_state == IsViewable;
}

QPoint SystemTrayHost::iconCenter(unsigned long icon) const
{
    XWindowAttributes attributes = {};
    if (!XGetWindowAttributes(display, icon, &attributes))
        return QPoint();
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, icon, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    return QPoint(x, y);
}

void SystemTrayHost::processEvents()
{
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case ClientMessage:
            if (event.xclient.message_type == opcode && event.xclient.data.l[1] == SystemTrayRequestDock)
                dock(static_cast<unsigned long>(event.xclient.data.l[2]));
            break;
        case DestroyNotify:
            forget(event.xdestroywindow.window);
            break;
        case ReparentNotify:
            if (event.xreparent.parent != trayWindow)
                forget(event.xreparent.window);
            break;
        default:
            break;
        }
    }
}

void SystemTrayHost::dock(unsigned long icon)
{
    if (docked.contains(icon))
        return;
    // Next to the icons that still show.
    int slot = 0;
    for (unsigned long other : std::as_const(docked)) {
        if (isShowing(other))
            ++slot;
    }
    docked.append(icon);
    XSelectInput(display, icon, StructureNotifyMask);
    XReparentWindow(display, icon, trayWindow, slot * IconSize, 0);
    XResizeWindow(display, icon, IconSize, IconSize);
    XMapRaised(display, icon);
    XSync(display, False);
    Q_EMIT iconDocked(icon);
}

void SystemTrayHost::forget(unsigned long icon)
{
    if (docked.removeAll(icon) > 0)
        Q_EMIT iconGone(icon);
}

#include "mousehook_x11.h"

#include "xinputevents_x11.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <vector>

namespace {

constexpr int LogicalLeftButton = 1;

} // namespace

struct X11MouseHook::Private
{
    Display *display = nullptr;
    int xinputOpcode = 0;
    // Physical button number - 1 to logical button: raw events carry the
    // physical number, so a left-handed mapping would otherwise swap sides.
    std::vector<unsigned char> buttonMap;
    std::unique_ptr<QSocketNotifier> notifier;
    LeftButtonReleased callback = nullptr;

    void readButtonMap();
    bool isLeftButtonRelease(XEvent &event) const;
    void readEvents();
    void close();
};

void X11MouseHook::Private::readButtonMap()
{
    unsigned char map[256];
    const int count = XGetPointerMapping(display, map, sizeof map);
    buttonMap.assign(map, map + count);
}

bool X11MouseHook::Private::isLeftButtonRelease(XEvent &event) const
{
    const XInputEvents::EventData data(display, event, xinputOpcode);
    if (data.type() != XI_RawButtonRelease)
        return false;
    const int physical = data.as<XIRawEvent>()->detail;
    const int logical = physical >= 1 && physical <= int(buttonMap.size()) ? buttonMap[physical - 1] : physical;
    return logical == LogicalLeftButton;
}

void X11MouseHook::Private::readEvents()
{
    // XQueryPointer may pull further events into Xlib's queue, which the
    // socket notifier would not announce again: drain the queue entirely.
    while (display && XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            if (event.xmapping.request == MappingPointer)
                readButtonMap();
            continue;
        }
        if (!isLeftButtonRelease(event))
            continue;
        // Raw events carry no position; the pointer still sits where the
        // button went up, give or take the motion of one round trip.
        Window root = 0, child = 0;
        int rootX = 0, rootY = 0, x = 0, y = 0;
        unsigned int mask = 0;
        if (XQueryPointer(display, DefaultRootWindow(display), &root, &child,
                          &rootX, &rootY, &x, &y, &mask) && callback)
            callback(rootX, rootY);
    }
}

void X11MouseHook::Private::close()
{
    notifier.reset();
    if (display)
        XCloseDisplay(display);
    display = nullptr;
    callback = nullptr;
}

X11MouseHook::X11MouseHook()
    : d(std::make_unique<Private>())
{
}

X11MouseHook::~X11MouseHook()
{
    d->close();
}

bool X11MouseHook::install(LeftButtonReleased callback, std::uint32_t &error)
{
    d->close();
    d->display = XOpenDisplay(nullptr);
    if (!d->display) {
        error = NoDisplay;
        return false;
    }
    d->xinputOpcode = XInputEvents::opcode(d->display, 2, 1);
    if (!d->xinputOpcode) {
        d->close();
        error = NoRawEvents;
        return false;
    }
    d->readButtonMap();

    // Raw events only: a button press or release selection on the root
    // window can be held by one client alone, and window managers need it.
    XInputEvents::selectOnRoot(d->display, { XI_RawButtonRelease });

    d->callback = callback;
    d->notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(d->display), QSocketNotifier::Read);
    Private *p = d.get();
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(),
                     [p] { p->readEvents(); });
    // XSync may already have queued events the notifier will not announce.
    d->readEvents();
    return true;
}

void X11MouseHook::remove()
{
    d->close();
}

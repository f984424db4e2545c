#include "windowowner_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Levels below a top-level frame searched for the client window: window
// managers wrap each client in one or two frames of their own.
constexpr int MaxFrameDepth = 2;
// Children of one frame looked at, at most.
constexpr unsigned MaxFrameChildren = 16;

} // namespace

struct X11WindowOwner::Private
{
    Display *display = nullptr;
    Atom pidAtom = None;

    std::uint32_t pidOf(Window window, int depth)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        std::uint32_t pid = 0;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &after, &data) == Success && data) {
            if (type == XA_CARDINAL && format == 32 && count == 1)
                pid = std::uint32_t(*reinterpret_cast<unsigned long *>(data));
            XFree(data);
        }
        if (pid || depth >= MaxFrameDepth)
            return pid;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &childCount))
            return 0;
        // Topmost child first.
        for (unsigned i = childCount; i > 0 && !pid && childCount - i < MaxFrameChildren; --i)
            pid = pidOf(children[i - 1], depth + 1);
        if (children)
            XFree(children);
        return pid;
    }
};

X11WindowOwner::X11WindowOwner()
    : d(std::make_unique<Private>())
{
    d->display = XOpenDisplay(nullptr);
    if (d->display)
        d->pidAtom = XInternAtom(d->display, "_NET_WM_PID", False);
}

X11WindowOwner::~X11WindowOwner()
{
    if (d->display)
        XCloseDisplay(d->display);
}

std::uint32_t X11WindowOwner::processAt(std::int32_t x, std::int32_t y)
{
    if (!d->display)
        return 0;
    const Window root = DefaultRootWindow(d->display);
    Window child = None;
    int childX = 0, childY = 0;
    // The topmost mapped child of the root at the point: the top-level
    // window, or its window manager's frame.
    if (!XTranslateCoordinates(d->display, root, root, x, y, &childX, &childY, &child) || child == None)
        return 0;
    return d->pidOf(child, 0);
}

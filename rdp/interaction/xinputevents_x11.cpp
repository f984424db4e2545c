#include "xinputevents_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace XInputEvents {

int opcode(Display *display, int major, int minor)
{
    int opcode = 0, event = 0, error = 0;
    int serverMajor = major, serverMinor = minor;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
            || XIQueryVersion(display, &serverMajor, &serverMinor) != Success)
        return 0;
    // The answer is the lower of the two versions.
    if (serverMajor < major || (serverMajor == major && serverMinor < minor))
        return 0;
    return opcode;
}

Display *openDisplay(int major, int minor, int &opcode)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    opcode = XInputEvents::opcode(display, major, minor);
    if (!opcode) {
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

void selectOnRoot(Display *display, std::initializer_list<int> types)
{
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    for (const int type : types)
        XISetMask(bits, type);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
}

EventData::EventData(Display *display, XEvent &event, int opcode)
    : m_display(display)
    , m_event(event)
{
    XGenericEventCookie *cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
        return;
    m_type = cookie->evtype;
    m_data = cookie->data;
}

EventData::~EventData()
{
    if (m_data)
        XFreeEventData(m_display, &m_event.xcookie);
}

} // namespace XInputEvents

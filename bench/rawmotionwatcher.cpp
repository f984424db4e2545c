#include "rawmotionwatcher.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

RawMotionWatcher::RawMotionWatcher()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    int event = 0, error = 0;
    int major = 2, minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &xinputOpcode, &event, &error)
            || XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        display = nullptr;
        return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof bits;
    mask.mask = bits;
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    XSync(display, False);
    thread = std::thread(&RawMotionWatcher::run, this);
}

RawMotionWatcher::~RawMotionWatcher()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (display)
        XCloseDisplay(display);
}

std::vector<RawMotionWatcher::Motion> RawMotionWatcher::motions()
{
    std::lock_guard<std::mutex> locker(mutex);
    return seen;
}

void RawMotionWatcher::run()
{
    pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
    while (!stopping) {
        if (!XPending(display)) {
            poll(&descriptor, 1, 50); // milliseconds; bounds the wait for stopping
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        // Taken before anything else is done with the event.
        const auto at = std::chrono::steady_clock::now();
        XGenericEventCookie *cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xinputOpcode || !XGetEventData(display, cookie))
            continue;
        if (cookie->evtype == XI_RawMotion) {
            const auto *raw = static_cast<XIRawEvent *>(cookie->data);
            Motion motion;
            motion.at = at;
            const double *value = raw->raw_values;
            for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
                if (!XIMaskIsSet(raw->valuators.mask, axis))
                    continue;
                (axis == 0 ? motion.dx : motion.dy) = *value++;
            }
            std::lock_guard<std::mutex> locker(mutex);
            seen.push_back(motion);
        }
        XFreeEventData(display, cookie);
    }
}

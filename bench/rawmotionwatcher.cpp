#include "rawmotionwatcher.h"

#include "xinputevents_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

RawMotionWatcher::RawMotionWatcher()
{
    display = XInputEvents::openDisplay(2, 2, xinputOpcode);
    if (!display)
        return;
    XInputEvents::selectOnRoot(display, { XI_RawMotion });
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
        const XInputEvents::EventData data(display, event, xinputOpcode);
        if (data.type() == XI_RawMotion) {
            const auto *raw = data.as<XIRawEvent>();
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
    }
}

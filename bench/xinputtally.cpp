#include "xinputtally.h"

#include "xinputevents_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <cmath>

XInputTally::XInputTally()
{
    display = XInputEvents::openDisplay(2, 2, xinputOpcode);
    if (!display)
        return;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const char name[2] = { letter, 0 };
        letterKeycodes.insert(XKeysymToKeycode(display, XStringToKeysym(name)));
    }
    XInputEvents::selectOnRoot(display, { XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress });
    thread = std::thread([this] { run(); });
}

XInputTally::~XInputTally()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (display)
        XCloseDisplay(display);
}

XInputTally::Seen XInputTally::seen() const
{
    std::lock_guard<std::mutex> locker(mutex);
    return counts;
}

void XInputTally::run()
{
    pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
    while (!stopping) {
        if (!XPending(display)) {
            poll(&descriptor, 1, 50); // milliseconds; bounds the wait for stopping
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const XInputEvents::EventData data(display, event, xinputOpcode);
        const auto *raw = data.as<XIRawEvent>();
        std::lock_guard<std::mutex> locker(mutex);
        switch (data.type()) {
        case XI_RawMotion: {
            const double *value = raw->raw_values;
            for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
                if (!XIMaskIsSet(raw->valuators.mask, axis))
                    continue;
                (axis == 0 ? counts.moveX : counts.moveY) += std::fabs(*value++);
            }
            break;
        }
        case XI_RawButtonPress:
            if (raw->detail == 1)
                ++counts.leftPresses;
            else if (raw->detail == 4)
                ++counts.wheelAway;
            else if (raw->detail == 5)
                ++counts.wheelTowards;
            break;
        case XI_RawButtonRelease:
            if (raw->detail == 1)
                ++counts.leftReleases;
            break;
        case XI_RawKeyPress:
            if (letterKeycodes.count(unsigned(raw->detail)))
                ++counts.letters;
            break;
        default:
            break;
        }
    }
}

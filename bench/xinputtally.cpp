#include "xinputtally.h"

#include "rawinputloop.h"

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
    readXInputEvents(display, xinputOpcode, stopping, [this](const XInputEvents::EventData &data) {
        const auto *raw = data.as<XIRawEvent>();
        std::lock_guard<std::mutex> locker(mutex);
        switch (data.type()) {
        case XI_RawMotion: {
            double dx = 0, dy = 0;
            rawDeltas(raw, dx, dy);
            counts.moveX += std::fabs(dx);
            counts.moveY += std::fabs(dy);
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
    });
}

#include "rawmotionwatcher.h"

#include "rawinputloop.h"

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
    readXInputEvents(display, xinputOpcode, stopping, [this](const XInputEvents::EventData &data) {
        // Taken before anything else is done with the event.
        const auto at = std::chrono::steady_clock::now();
        if (data.type() != XI_RawMotion)
            return;
        Motion motion;
        motion.at = at;
        rawDeltas(data.as<XIRawEvent>(), motion.dx, motion.dy);
        std::lock_guard<std::mutex> locker(mutex);
        seen.push_back(motion);
    });
}

#ifndef NOLU_BENCH_RAWINPUTLOOP_H
#define NOLU_BENCH_RAWINPUTLOOP_H

#include "xinputevents_x11.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <poll.h>

#include <atomic>

// Reads the display's events until `stopping`, and hands each XInput2
// event's data to `handle`, for a watcher's own thread and connection.
template<typename Handle>
void readXInputEvents(Display *display, int opcode, const std::atomic<bool> &stopping, Handle handle)
{
    pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
    while (!stopping) {
        if (!XPending(display)) {
            poll(&descriptor, 1, 50); // milliseconds; bounds the wait for stopping
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        const XInputEvents::EventData data(display, event, opcode);
        handle(data);
    }
}

// The raw x and y of a raw motion event: the deltas as the device sent them.
inline void rawDeltas(const XIRawEvent *raw, double &dx, double &dy)
{
    dx = dy = 0;
    const double *value = raw->raw_values;
    for (int axis = 0; axis < raw->valuators.mask_len * 8 && axis < 2; ++axis) {
        if (!XIMaskIsSet(raw->valuators.mask, axis))
            continue;
        (axis == 0 ? dx : dy) = *value++;
    }
}

#endif // NOLU_BENCH_RAWINPUTLOOP_H

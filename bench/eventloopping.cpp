#include "eventloopping.h"

#include <X11/Xlib.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// A window that is gone answers nothing; that is the program's end, not an
// error of the benchmark.
int ignoreErrors(Display *, XErrorEvent *)
{
    return 0;
}

double msSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

void EventLoopPing::Histogram::add(double ms)
{
    bins[std::size_t(std::clamp(int(ms * 10), 0, Bins - 1))] += 1;
    ++total;
    maxMs = std::max(maxMs, ms);
}

void EventLoopPing::Histogram::add(const Histogram &other)
{
    for (int i = 0; i < Bins; ++i)
        bins[std::size_t(i)] += other.bins[std::size_t(i)];
    total += other.total;
    maxMs = std::max(maxMs, other.maxMs);
}

double EventLoopPing::Histogram::percentile(double fraction) const
{
    if (total == 0)
        return -1;
    const auto wanted = std::int64_t(fraction * double(total - 1)) + 1;
    std::int64_t seen = 0;
    for (int i = 0; i < Bins; ++i) {
        seen += bins[std::size_t(i)];
        if (seen >= wanted)
            return (i + 1) / 10.0; // the bin's upper edge
    }
    return maxMs;
}

EventLoopPing::EventLoopPing(const std::vector<unsigned long> &windows, int intervalMs) : intervalMs(intervalMs)
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XSetErrorHandler(ignoreErrors);
    protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    ping = XInternAtom(display, "_NET_WM_PING", False);
    // Qt sends its answer to the root window for whoever watches the root's
    // structure (or redirects its children: the window manager).
    XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    XSync(display, False);
    for (const unsigned long window : windows) {
        Target target;
        target.window = window;
        targets.push_back(target);
    }
    thread = std::thread([this] { run(); });
}

EventLoopPing::~EventLoopPing()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
    if (display)
        XCloseDisplay(display);
}

std::vector<EventLoopPing::Histogram> EventLoopPing::takeWaits(bool unanswered)
{
    std::lock_guard<std::mutex> locker(mutex);
    std::vector<Histogram> result;
    for (Target &target : targets) {
        Histogram waits = std::exchange(target.waits, Histogram());
        if (unanswered && target.inFlight)
            waits.add(msSince(target.sentAt));
        result.push_back(std::move(waits));
    }
    return result;
}

void EventLoopPing::run()
{
    pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
    std::vector<std::chrono::steady_clock::time_point> lastSent(targets.size());
    while (!stopping) {
        {
            std::lock_guard<std::mutex> locker(mutex);
            for (std::size_t i = 0; i < targets.size(); ++i) {
                Target &target = targets[i];
                if (target.inFlight || msSince(lastSent[i]) < intervalMs)
                    continue;
                XEvent event {};
                event.xclient.type = ClientMessage;
                event.xclient.window = target.window;
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = long(ping);
                event.xclient.data.l[1] = long(++target.sequence); // the time stamp, echoed
                event.xclient.data.l[2] = long(target.window);
                XSendEvent(display, target.window, False, NoEventMask, &event);
                target.inFlight = true;
                target.sentAt = lastSent[i] = std::chrono::steady_clock::now();
            }
        }
        XFlush(display);
        if (!XPending(display)) {
            // Until an answer comes or the next ping is due.
            poll(&descriptor, 1, std::max(1, intervalMs / 2)); // milliseconds
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage || event.xclient.message_type != protocols
            || event.xclient.data.l[0] != long(ping))
            continue;
        std::lock_guard<std::mutex> locker(mutex);
        for (Target &target : targets) {
            if (target.inFlight && target.window == (unsigned long)event.xclient.data.l[2]
                && std::uint32_t(event.xclient.data.l[1]) == target.sequence) {
                target.inFlight = false;
                target.waits.add(msSince(target.sentAt));
            }
        }
    }
}

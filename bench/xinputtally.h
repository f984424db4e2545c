#ifndef NOLU_BENCH_XINPUTTALLY_H
#define NOLU_BENCH_XINPUTTALLY_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

struct _XDisplay;

// What the X server made of all injected input, counted from its raw
// XInput2 events on a connection and thread of its own: motion summed as
// |dx| and |dy|, presses of button 1 and of the wheel (4 and 5), and key
// presses of the lower-case Latin letters.
class XInputTally
{
public:
    struct Seen
    {
        double moveX = 0;
        double moveY = 0;
        std::int64_t leftPresses = 0;
        std::int64_t leftReleases = 0;
        std::int64_t wheelAway = 0;    // button 4
        std::int64_t wheelTowards = 0; // button 5
        std::int64_t letters = 0;
    };

    XInputTally();
    ~XInputTally();

    bool isWatching() const { return display != nullptr; }
    Seen seen() const;

private:
    void run();

    _XDisplay *display = nullptr;
    int xinputOpcode = 0;
    std::set<unsigned> letterKeycodes;
    std::atomic<bool> stopping { false };
    mutable std::mutex mutex;
    Seen counts;
    std::thread thread;
};

#endif // NOLU_BENCH_XINPUTTALLY_H

#ifndef NOLU_BENCH_RAWMOTIONWATCHER_H
#define NOLU_BENCH_RAWMOTIONWATCHER_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

struct _XDisplay;

// Notes the moment the X server reports each raw pointer motion, on a
// connection and thread of its own.
class RawMotionWatcher
{
public:
    struct Motion
    {
        std::chrono::steady_clock::time_point at;
        double dx = 0;
        double dy = 0;
    };

    RawMotionWatcher();
    ~RawMotionWatcher();

    bool isWatching() const { return display != nullptr; }
    std::vector<Motion> motions();

private:
    void run();

    _XDisplay *display = nullptr;
    int xinputOpcode = 0;
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::vector<Motion> seen;
    std::thread thread;
};

#endif // NOLU_BENCH_RAWMOTIONWATCHER_H

#ifndef NOLU_BENCH_EVENTLOOPPING_H
#define NOLU_BENCH_EVENTLOOPPING_H

#include <chrono>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

struct _XDisplay;

// How long another program's GUI thread keeps a ping waiting. The window
// manager's ping (_NET_WM_PING) is sent to one of the program's windows;
// the toolkit answers it from the GUI thread's event loop, so the time to
// the answer is the event loop's latency. One ping per window is in flight
// at a time, one every intervalMs; a stalled loop shows as one long wait.
// Runs on a connection and thread of its own.
class EventLoopPing
{
public:
    // Waits in whole 0.1 ms steps, up to 10 s; longer ones count as 10 s.
    class Histogram
    {
    public:
        void add(double ms);
        void add(const Histogram &other);
        double percentile(double fraction) const;
        double max() const { return maxMs; }
        std::int64_t count() const { return total; }

    private:
        static constexpr int Bins = 100000;
        std::vector<std::uint32_t> bins = std::vector<std::uint32_t>(Bins);
        std::int64_t total = 0;
        double maxMs = 0;
    };

    EventLoopPing(const std::vector<unsigned long> &windows, int intervalMs);
    ~EventLoopPing();

    bool isRunning() const { return display != nullptr; }
    // The waits answered since the last call, per window, in the
    // constructor's order; with unanswered, a ping still waiting counts
    // with its wait so far (for the last call).
    std::vector<Histogram> takeWaits(bool unanswered = false);

private:
    struct Target
    {
        unsigned long window = 0;
        std::uint32_t sequence = 0;
        bool inFlight = false;
        std::chrono::steady_clock::time_point sentAt;
        Histogram waits;
    };
    void run();

    _XDisplay *display = nullptr;
    unsigned long protocols = 0;
    unsigned long ping = 0;
    const int intervalMs;
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::vector<Target> targets;
    std::thread thread;
};

#endif // NOLU_BENCH_EVENTLOOPPING_H

#ifndef NOLU_BENCH_LATENCYPROBE_H
#define NOLU_BENCH_LATENCYPROBE_H

#include <QElapsedTimer>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// How long the GUI thread keeps a posted call waiting: a thread of its own
// posts one every intervalMs to an object of the GUI thread, which notes
// the wait when it runs the call. A stall of the event loop shows as a
// long wait.
class LatencyProbe
{
public:
    LatencyProbe(QObject *guiObject, int intervalMs) : target(guiObject), intervalMs(intervalMs)
    {
        clock.start();
    }
    ~LatencyProbe() { stop(); }

    // Starts a new series of posts.
    void start()
    {
        stop();
        stopping = false;
        latenciesMs.clear();
        worker = std::thread([this] {
            while (!stopping.load()) {
                const qint64 posted = clock.nsecsElapsed();
                QMetaObject::invokeMethod(target, [this, posted] {
                    latenciesMs.push_back(double(clock.nsecsElapsed() - posted) / 1e6);
                }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
            }
        });
    }
    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
    }
    // Milliseconds each call waited, of the calls the GUI thread has run so
    // far; GUI thread only.
    std::vector<double> latencies() const { return latenciesMs; }

private:
    QObject *const target;
    const int intervalMs;
    QElapsedTimer clock;
    std::thread worker;
    std::atomic<bool> stopping { false };
    std::vector<double> latenciesMs;
};

// The value below which the given fraction of the values lie; -1 for none.
inline double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

#endif // NOLU_BENCH_LATENCYPROBE_H

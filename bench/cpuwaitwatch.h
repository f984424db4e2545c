#ifndef NOLU_BENCH_CPUWAITWATCH_H
#define NOLU_BENCH_CPUWAITWATCH_H

#include <QFile>
#include <QList>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// How much of the time the main threads of other processes ran, and how long
// they were ready to run but waited for a CPU (the kernel's schedstat), in
// steps of 100 ms: on a loaded machine a long wait of a GUI thread may be
// the machine's, not the program's. Runs a thread of its own.
class CpuWaitWatch
{
public:
    struct Figures
    {
        double onCpuMs = 0;    // in the period
        double waitedMs = 0;   // ready to run, for a CPU, in the period
        double longestWaitMs = 0; // in any one step
        double periodMs = 0;
    };

    explicit CpuWaitWatch(const std::vector<qint64> &pids) : pids(pids), figures(pids.size()), last(pids.size())
    {
        for (std::size_t i = 0; i < pids.size(); ++i)
            last[i] = read(pids[i]);
        periodStart = std::chrono::steady_clock::now();
        thread = std::thread([this] { run(); });
    }
    ~CpuWaitWatch()
    {
        stopping = true;
        thread.join();
    }

    // Since the last call, per process in the constructor's order.
    std::vector<Figures> take()
    {
        std::lock_guard<std::mutex> locker(mutex);
        const auto now = std::chrono::steady_clock::now();
        std::vector<Figures> result = std::exchange(figures, std::vector<Figures>(pids.size()));
        for (Figures &one : result)
            one.periodMs = std::chrono::duration<double, std::milli>(now - periodStart).count();
        periodStart = now;
        return result;
    }

private:
    static constexpr int StepMs = 100;

    struct Sample
    {
        std::int64_t onCpuNs = -1;
        std::int64_t waitedNs = -1;
    };

    static Sample read(qint64 pid)
    {
        QFile file(QStringLiteral("/proc/%1/task/%1/schedstat").arg(pid));
        Sample sample;
        if (!file.open(QIODevice::ReadOnly))
            return sample;
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        if (fields.size() >= 2) {
            sample.onCpuNs = fields.at(0).toLongLong();
            sample.waitedNs = fields.at(1).toLongLong();
        }
        return sample;
    }

    void run()
    {
        while (!stopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(StepMs));
            std::lock_guard<std::mutex> locker(mutex);
            for (std::size_t i = 0; i < pids.size(); ++i) {
                const Sample now = read(pids[i]);
                if (now.onCpuNs >= 0 && last[i].onCpuNs >= 0) {
                    const double waited = double(now.waitedNs - last[i].waitedNs) / 1e6;
                    figures[i].onCpuMs += double(now.onCpuNs - last[i].onCpuNs) / 1e6;
                    figures[i].waitedMs += waited;
                    figures[i].longestWaitMs = std::max(figures[i].longestWaitMs, waited);
                }
                last[i] = now;
            }
        }
    }

    const std::vector<qint64> pids;
    std::mutex mutex;
    std::vector<Figures> figures;
    std::vector<Sample> last;
    std::chrono::steady_clock::time_point periodStart;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

#endif // NOLU_BENCH_CPUWAITWATCH_H

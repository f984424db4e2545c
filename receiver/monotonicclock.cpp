#include "monotonicclock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace {

class SystemTimer : public ClockTimer
{
public:
    explicit SystemTimer(ClockTimer::Mode mode)
    {
        timer.setSingleShot(mode == SingleShot);
        connect(&timer, &QTimer::timeout, this, &ClockTimer::timeout);
    }
    void start(int ms) override { timer.start(ms); }
    void stop() override { timer.stop(); }
    bool isActive() const override { return timer.isActive(); }

private:
    QTimer timer;
};

class SteadyClock : public MonotonicClock
{
public:
    SteadyClock() { timer.start(); }
    qint64 elapsedMs() const override { return timer.elapsed(); }
    std::unique_ptr<ClockTimer> createTimer(ClockTimer::Mode mode) const override
    {
        return std::make_unique<SystemTimer>(mode);
    }

private:
    QElapsedTimer timer;
};

} // namespace

std::shared_ptr<const MonotonicClock> systemMonotonicClock()
{
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

#include "monotonicclock.h"

#include <QElapsedTimer>

namespace {

class SteadyClock : public MonotonicClock
{
public:
    SteadyClock() { timer.start(); }
    qint64 elapsedMs() const override { return timer.elapsed(); }

private:
    QElapsedTimer timer;
};

} // namespace

std::shared_ptr<const MonotonicClock> systemMonotonicClock()
{
    static const auto clock = std::make_shared<const SteadyClock>();
    return clock;
}

#ifndef NOLU_TEST_MANUALCLOCK_H
#define NOLU_TEST_MANUALCLOCK_H

#include "monotonicclock.h"

#include <QMutex>

#include <atomic>
#include <vector>

class ManualTimer;

// A clock that moves only when the test says so; read from any thread. Its
// timers fire when advance() or set() carries the time past their due
// time: in their own thread, once the event loop there gets to it, so a
// test that must know they have run waits on that thread (a blocking
// queued call) after moving the clock.
class ManualClock : public MonotonicClock
{
public:
    qint64 elapsedMs() const override { return now.load(); }
    std::unique_ptr<ClockTimer> createTimer(ClockTimer::Mode mode) const override;
    void advance(qint64 ms);
    void set(qint64 ms);

private:
    friend class ManualTimer;
    void timeMoved();

    std::atomic<qint64> now { 1000000 };
    mutable QMutex timersMutex;
    mutable std::vector<ManualTimer *> timers;
};

#endif // NOLU_TEST_MANUALCLOCK_H

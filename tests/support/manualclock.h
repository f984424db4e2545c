#ifndef NOLU_TEST_MANUALCLOCK_H
#define NOLU_TEST_MANUALCLOCK_H

#include "monotonicclock.h"

#include <atomic>

// A clock that moves only when the test says so; read from any thread.
class ManualClock : public MonotonicClock
{
public:
    qint64 elapsedMs() const override { return now.load(); }
    void advance(qint64 ms) { now += ms; }
    void set(qint64 ms) { now = ms; }

private:
    std::atomic<qint64> now { 1000000 };
};

#endif // NOLU_TEST_MANUALCLOCK_H

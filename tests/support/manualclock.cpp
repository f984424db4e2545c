#include "manualclock.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <algorithm>

// Fires at most once per move of the clock, however many intervals the
// move spans, as a system timer that missed its time does.
class ManualTimer : public ClockTimer
{
public:
    ManualTimer(const ManualClock &clock, Mode mode)
        : clock(clock)
        , mode(mode)
    {
        QMutexLocker locker(&clock.timersMutex);
        clock.timers.push_back(this);
    }
    ~ManualTimer() override
    {
        QMutexLocker locker(&clock.timersMutex);
        clock.timers.erase(std::find(clock.timers.begin(), clock.timers.end(), this));
    }

    void start(int ms) override
    {
        interval = ms;
        due = clock.elapsedMs() + ms;
        active = true;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }

    // In the timer's own thread.
    void fireIfDue()
    {
        const qint64 now = clock.elapsedMs();
        if (!active || now < due)
            return;
        if (mode == SingleShot) {
            active = false;
        } else {
            while (due <= now)
                due += std::max(interval, 1);
        }
        Q_EMIT timeout();
    }

private:
    const ManualClock &clock;
    const Mode mode;
    int interval = 0;
    qint64 due = 0;
    bool active = false;
};

std::unique_ptr<ClockTimer> ManualClock::createTimer(ClockTimer::Mode mode) const
{
    return std::make_unique<ManualTimer>(*this, mode);
}

void ManualClock::advance(qint64 ms)
{
    now += ms;
    timeMoved();
}

void ManualClock::set(qint64 ms)
{
    now = ms;
    timeMoved();
}

void ManualClock::timeMoved()
{
    // Posting under the lock keeps every timer alive until its call is
    // queued; a timer deleted later takes its queued call with it.
    QMutexLocker locker(&timersMutex);
    for (ManualTimer *timer : timers)
        QMetaObject::invokeMethod(timer, [timer] { timer->fireIfDue(); }, Qt::QueuedConnection);
}

#ifndef NOLU_MONOTONICCLOCK_H
#define NOLU_MONOTONICCLOCK_H

#include <QObject>

#include <memory>

// A timer that runs on the time of the clock that made it, so that an
// object's timers and its elapsed-time rules never disagree. It belongs to
// the thread that made it and fires there.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    enum Mode { SingleShot, Repeating };

    using QObject::QObject;
    // (Re)starts: fires `ms` milliseconds from now, and every `ms` after
    // that when repeating.
    virtual void start(int ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();
};

// The one clock behind every elapsed-time mark of the receiver, and behind
// its timers.
class MonotonicClock
{
public:
    virtual ~MonotonicClock() = default;
    // Milliseconds since an arbitrary fixed origin; never goes backwards.
    virtual qint64 elapsedMs() const = 0;
    // A stopped timer on this clock's time, owned by the caller.
    virtual std::unique_ptr<ClockTimer> createTimer(ClockTimer::Mode mode) const = 0;
};

std::shared_ptr<const MonotonicClock> systemMonotonicClock();

#endif // NOLU_MONOTONICCLOCK_H

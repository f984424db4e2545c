#ifndef NOLU_MONOTONICCLOCK_H
#define NOLU_MONOTONICCLOCK_H

#include <QtGlobal>

#include <memory>

// The one clock behind every elapsed-time mark of the receiver.
class MonotonicClock
{
public:
    virtual ~MonotonicClock() = default;
    // Milliseconds since an arbitrary fixed origin; never goes backwards.
    virtual qint64 elapsedMs() const = 0;
};

std::shared_ptr<const MonotonicClock> systemMonotonicClock();

#endif // NOLU_MONOTONICCLOCK_H

#ifndef NOLU_BENCH_COUNTINGINPUTSYSTEM_H
#define NOLU_BENCH_COUNTINGINPUTSYSTEM_H

#include "inputsystem.h"

#include <atomic>
#include <cstdint>

// A desktop that only counts what it is asked to inject, so that a benchmark
// measures the receiver and not the display server. Every query fails (the
// seam's own answers), as on a desktop whose mouse settings cannot be read.
class CountingInputSystem : public Input::System
{
public:
    void sendInput(const std::vector<Input::Record> &batch) override;

    // Pointer movements injected so far; one per mouse update that moves.
    std::uint64_t moves() const { return moveCount.load(std::memory_order_relaxed); }
    std::uint64_t records() const { return recordCount.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> moveCount { 0 };
    std::atomic<std::uint64_t> recordCount { 0 };
};

#endif // NOLU_BENCH_COUNTINGINPUTSYSTEM_H

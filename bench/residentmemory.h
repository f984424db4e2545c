#ifndef NOLU_BENCH_RESIDENTMEMORY_H
#define NOLU_BENCH_RESIDENTMEMORY_H

#include "procstatus.h"

// Resident and peak resident memory of this process, in KiB; -1 where the
// system does not say.
struct Memory
{
    long rss = -1;
    long peak = -1;
};

inline Memory memory()
{
    Memory result;
    result.rss = long(procStatusValue("VmRSS:"));
    result.peak = long(procStatusValue("VmHWM:"));
    return result;
}

#endif // NOLU_BENCH_RESIDENTMEMORY_H

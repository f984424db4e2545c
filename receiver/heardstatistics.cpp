#include "heardstatistics.h"

#include <algorithm>

namespace {

void countOne(quint64 &counter)
{
    if (counter != std::numeric_limits<quint64>::max())
        ++counter;
}

} // namespace

void HeardStatistics::record(quint32 ipv4, qint64 at, Outcome outcome)
{
    countOne(all);
    if (outcome == Outcome::Unreadable)
        countOne(unreadableCount);
    else if (outcome == Outcome::AddressRefused)
        countOne(addressRefusedCount);
    last = ipv4;
    lastAt = at;

    const auto end = remembered.begin() + rememberedCount;
    if (std::find(remembered.begin(), end, ipv4) != end)
        return;
    if (rememberedCount < MaxRememberedSenders)
        remembered[std::size_t(rememberedCount++)] = ipv4;
    else
        overflow = true;
}

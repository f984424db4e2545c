#include "nativesessionevent.h"

// Linux has no session-change messages: the channel learns of remote
// connects and disconnects from its own system adapter.
bool sessionChangeOfMessage(const void *, std::uintptr_t &, std::intptr_t &)
{
    return false;
}

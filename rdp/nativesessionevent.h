#ifndef NOLU_NATIVESESSIONEVENT_H
#define NOLU_NATIVESESSIONEVENT_H

#include <cstdint>

// Takes a session-change notification apart: true when `message` (a native
// window message as the window's native event handler receives it) is one,
// with its event type and session id. Systems that deliver session changes
// otherwise always answer false. Plain C++: the Windows side has no toolkit
// types.
bool sessionChangeOfMessage(const void *message, std::uintptr_t &eventType, std::intptr_t &sessionId);

#endif // NOLU_NATIVESESSIONEVENT_H

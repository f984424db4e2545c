#include "nativesessionevent.h"

#include <windows.h>

bool sessionChangeOfMessage(const void *message, std::uintptr_t &eventType, std::intptr_t &sessionId)
{
    const MSG *msg = static_cast<const MSG *>(message);
    if (!msg || msg->message != WM_WTSSESSION_CHANGE)
        return false;
    eventType = msg->wParam;
    sessionId = msg->lParam;
    return true;
}

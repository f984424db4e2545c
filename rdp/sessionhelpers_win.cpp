#include "sessionhelpers.h"

#include <windows.h>
#include <wtsapi32.h>

namespace {

constexpr USHORT ConsoleProtocol = 0; // WTSClientProtocolType of the console

// Asks for the client protocol type of the current session; returns whether
// the query succeeded, and through the arguments whether it gave a value.
bool queryClientProtocol(bool &hasValue, USHORT &protocol)
{
    LPWSTR answer = nullptr;
    DWORD bytes = 0;
    const BOOL ok = WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                                WTSClientProtocolType, &answer, &bytes);
    hasValue = ok && answer && bytes >= sizeof(USHORT);
    if (hasValue)
        protocol = *reinterpret_cast<USHORT *>(answer);
    if (answer)
        WTSFreeMemory(answer);
    return ok != FALSE;
}

} // namespace

bool isConsoleSession()
{
    bool hasValue = false;
    USHORT protocol = 0xFFFF;
    return queryClientProtocol(hasValue, protocol) && hasValue && protocol == ConsoleProtocol;
}

bool isRemoteDesktopAvailable()
{
    bool hasValue = false;
    USHORT protocol = 0;
    return queryClientProtocol(hasValue, protocol);
}

// Remote Desktop Services pass every static channel a client asks for.
const char *channelUnansweredAdvice()
{
    return "";
}

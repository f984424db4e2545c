/*
 * Implements the channel system on wtsapi32: open, read, write and close map onto the
 * WTSVirtualChannel calls for the current session, and session changes are registered for the
 * given window through WTSRegisterSessionNotification. The two session queries share a helper that
 * copies the fixed-size answer of WTSQuerySessionInformationW and frees it. Handles travel as
 * integers and are cast back to HANDLE or HWND on each call.
 */
#include "channelsystem_win.h"

#include <windows.h>
#include <wtsapi32.h>

namespace {

// Returns whether the query succeeded with an answer large enough for `value`.
// Whatever the system returned is freed.
template<typename T>
bool querySession(WTS_INFO_CLASS infoClass, T &value)
{
    LPWSTR answer = nullptr;
    DWORD bytes = 0;
    const BOOL ok = WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION,
                                                infoClass, &answer, &bytes);
    // An answer shorter than T, such as 2 bytes for a 4-byte connect state, counts as a failure
    // and leaves `value` untouched.
    const bool hasValue = ok && answer && bytes >= sizeof(T);
    if (hasValue)
        CopyMemory(&value, answer, sizeof(T));
    if (answer)
        WTSFreeMemory(answer);
    return hasValue;
}

HANDLE toHandle(Rdp::ChannelHandle channel)
{
    return reinterpret_cast<HANDLE>(channel);
}

} // namespace

Rdp::ChannelHandle WinChannelSystem::open(const char *name)
{
    // The API takes a non-const name, though it does not change it.
    char copy[16] = {};
    // lstrcpynA copies at most 15 characters plus the terminating null, so a longer name is cut to
    // fit the 16-byte buffer.
    lstrcpynA(copy, name, sizeof copy);
    return reinterpret_cast<Rdp::ChannelHandle>(
        WTSVirtualChannelOpen(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, copy));
}

bool WinChannelSystem::read(Rdp::ChannelHandle channel, std::uint32_t timeoutMs,
                            std::uint8_t *buffer, std::size_t size, std::size_t &bytesRead)
{
    ULONG got = 0;
    const BOOL ok = WTSVirtualChannelRead(toHandle(channel), timeoutMs,
                                          reinterpret_cast<PCHAR>(buffer), ULONG(size), &got);
    // A failed read reports 0 bytes, whatever the system left in `got`.
    bytesRead = ok ? std::size_t(got) : 0;
    return ok != FALSE;
}

bool WinChannelSystem::write(Rdp::ChannelHandle channel, const std::uint8_t *data,
                             std::size_t size)
{
    ULONG written = 0;
    const BOOL ok = WTSVirtualChannelWrite(toHandle(channel),
                                           reinterpret_cast<PCHAR>(const_cast<std::uint8_t *>(data)),
                                           ULONG(size), &written);
    // A write that sends fewer bytes than asked counts as a failure.
    return ok && written == size;
}

void WinChannelSystem::close(Rdp::ChannelHandle channel)
{
    WTSVirtualChannelClose(toHandle(channel));
}

bool WinChannelSystem::registerSessionNotification(Rdp::NativeWindow window,
                                                   Rdp::SessionEventSink *)
{
    return WTSRegisterSessionNotification(reinterpret_cast<HWND>(window),
                                          NOTIFY_FOR_THIS_SESSION) != FALSE;
}

void WinChannelSystem::unregisterSessionNotification(Rdp::NativeWindow window)
{
    WTSUnRegisterSessionNotification(reinterpret_cast<HWND>(window));
}

bool WinChannelSystem::querySessionConnectState(std::uint32_t &state)
{
    // WTSDown is only a starting value; a failed query returns false before it could reach
    // `state`.
    WTS_CONNECTSTATE_CLASS value = WTSDown;
    if (!querySession(WTSConnectState, value))
        return false;
    state = std::uint32_t(value);
    return true;
}

bool WinChannelSystem::querySessionClientProtocol(std::uint16_t &protocol)
{
    USHORT value = 0;
    if (!querySession(WTSClientProtocolType, value))
        return false;
    protocol = value;
    return true;
}

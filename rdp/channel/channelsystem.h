#ifndef NOLU_CHANNELSYSTEM_H
#define NOLU_CHANNELSYSTEM_H

#include <cstddef>
#include <cstdint>

// The narrow seam between the window information channel and the remote
// desktop services of the system: opening, reading, writing and closing the
// virtual channel, the session-change registration and the two session
// queries. Plain C++ on purpose: the Windows adapter implements it without
// any toolkit types.
//
// Thread safety: read() runs in the channel's reader thread while the other
// calls come from the GUI thread, and a write may overlap a read on the same
// handle. The caller never closes a handle while a read on it runs.

namespace Rdp {

// An open channel; 0 is none. Wide enough for a Windows HANDLE.
using ChannelHandle = std::uintptr_t;
// A native window that receives session-change messages (an HWND on Windows).
using NativeWindow = std::uintptr_t;

// Session-change events (the wParam of WM_WTSSESSION_CHANGE).
constexpr std::uint32_t RemoteConnectEvent = 3;    // WTS_REMOTE_CONNECT
constexpr std::uint32_t RemoteDisconnectEvent = 4; // WTS_REMOTE_DISCONNECT
constexpr std::uint32_t SessionChangeMessage = 0x02B1; // WM_WTSSESSION_CHANGE

// Connect states of a session (WTS_CONNECTSTATE_CLASS) that count as a
// session with a client attached.
constexpr std::uint32_t ConnectStateActive = 0;
constexpr std::uint32_t ConnectStateConnected = 1;
constexpr std::uint32_t ConnectStateShadow = 3;

constexpr std::uint32_t ReadTimeoutMs = 1000;
constexpr std::size_t ReadBufferSize = 1024; // bytes

// Receives session changes that the system cannot deliver as window
// messages. May be called from any thread.
class SessionEventSink
{
public:
    virtual ~SessionEventSink() = default;
    virtual void sessionChanged(std::uint32_t eventType) = 0;
};

class ChannelSystem
{
public:
    virtual ~ChannelSystem() = default;

    // Opens the named static virtual channel of the current session.
    virtual ChannelHandle open(const char *name) = 0;
    // Waits at most `timeoutMs` for bytes. Returns false on failure; a
    // time-out succeeds with `bytesRead` 0.
    virtual bool read(ChannelHandle channel, std::uint32_t timeoutMs, std::uint8_t *buffer,
                      std::size_t size, std::size_t &bytesRead) = 0;
    // One write of the whole message; returns whether it succeeded.
    virtual bool write(ChannelHandle channel, const std::uint8_t *data, std::size_t size) = 0;
    virtual void close(ChannelHandle channel) = 0;

    // Asks for session-change notifications of this session. Where the
    // system has them they arrive as SessionChangeMessage at `window`;
    // a system without them reports through `sink` instead.
    virtual bool registerSessionNotification(NativeWindow window, SessionEventSink *sink) = 0;
    virtual void unregisterSessionNotification(NativeWindow window) = 0;
    // Whether those notifications tell when a remote client connects and
    // leaves. Where they do not, the channel learns it from the client's
    // answers instead.
    virtual bool reportsClientPresence() const = 0;
    // Where they do not: a value that changes whenever a remote client's
    // connection to the session ends, 0 where the system cannot tell. A
    // channel opened under another value may have been handed to a channel
    // of the next client that is not the program's counterpart.
    virtual std::uint64_t clientConnectionMark() = 0;

    // The session's connect state; false when the query failed.
    virtual bool querySessionConnectState(std::uint32_t &state) = 0;
    // The client protocol of the session, 0 for the console; false when the
    // query failed or gave no value.
    virtual bool querySessionClientProtocol(std::uint16_t &protocol) = 0;
};

} // namespace Rdp

#endif // NOLU_CHANNELSYSTEM_H

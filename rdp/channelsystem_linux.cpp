#include "channelsystem_linux.h"

#include "sessionhelpers.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <chrono>
#include <climits>

namespace {

// xrdp installs its channel library, without a header, in a folder of its
// own that the loader does not search; the bare name comes first so that a
// library path set by the user still wins.
#ifndef NOLU_LIBRARY_ARCHITECTURE
#  define NOLU_LIBRARY_ARCHITECTURE ""
#endif
const char *const LibraryCandidates[] = {
    "libxrdpapi.so.0",
    "/usr/lib/" NOLU_LIBRARY_ARCHITECTURE "/xrdp/libxrdpapi.so.0",
    "/usr/lib/xrdp/libxrdpapi.so.0",
    "/usr/local/lib/xrdp/libxrdpapi.so.0",
};

constexpr unsigned int CurrentSession = 0xFFFFFFFF; // the session of DISPLAY
constexpr std::uint16_t RdpProtocol = 2;            // client protocol of a remote session
constexpr std::uint16_t ConsoleProtocol = 0;

// The library waits on its socket with select(), which cannot watch a
// descriptor at or above FD_SETSIZE and would write past its set. The
// socket takes the lowest free descriptor, so an open is refused while
// that one is too high.
bool lowestFreeDescriptorFitsSelect()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
        return false;
    ::close(probe);
    return probe < FD_SETSIZE;
}

} // namespace

// The library mirrors the Windows calls of the same names: handles are
// opaque pointers, results are nonzero on success.
struct XrdpChannelSystem::Api
{
    using Open = void *(*)(void *server, unsigned int sessionId, const char *name);
    using Read = int (*)(void *channel, unsigned int timeoutMs, char *buffer,
                         unsigned int size, unsigned int *bytesRead);
    using Write = int (*)(void *channel, const char *buffer, unsigned int size,
                          unsigned int *bytesWritten);
    using Close = int (*)(void *channel);

    Open open = nullptr;
    Read read = nullptr;
    Write write = nullptr;
    Close close = nullptr;
};

struct XrdpChannelSystem::Channel
{
    void *library = nullptr;
    // Set by the first failed read: the channel server has gone. Reported
    // once per channel, however often the reader tries again.
    std::atomic<bool> gone{false};
};

XrdpChannelSystem::XrdpChannelSystem(const std::string &library, unsigned reconnectIntervalMs)
    : m_reconnectIntervalMs(reconnectIntervalMs)
{
    if (!library.empty()) {
        m_library = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        for (const char *candidate : LibraryCandidates) {
            if ((m_library = dlopen(candidate, RTLD_NOW | RTLD_LOCAL)))
                break;
        }
    }
    if (!m_library)
        return;
    auto *api = new Api;
    api->open = reinterpret_cast<Api::Open>(dlsym(m_library, "WTSVirtualChannelOpen"));
    api->read = reinterpret_cast<Api::Read>(dlsym(m_library, "WTSVirtualChannelRead"));
    api->write = reinterpret_cast<Api::Write>(dlsym(m_library, "WTSVirtualChannelWrite"));
    api->close = reinterpret_cast<Api::Close>(dlsym(m_library, "WTSVirtualChannelClose"));
    if (api->open && api->read && api->write && api->close) {
        m_api = api;
    } else {
        delete api;
        dlclose(m_library);
        m_library = nullptr;
    }
}

XrdpChannelSystem::~XrdpChannelSystem()
{
    stopWatching();
    delete m_api;
    // The library stays loaded: a channel may still be open elsewhere in a
    // process that outlives this object, and unloading buys nothing.
}

Rdp::ChannelHandle XrdpChannelSystem::open(const char *name)
{
    if (!m_api || !lowestFreeDescriptorFitsSelect())
        return 0;
    void *library = m_api->open(nullptr, CurrentSession, name);
    if (!library)
        return 0;
    auto *channel = new Channel;
    channel->library = library;
    ++m_openChannels;
    return reinterpret_cast<Rdp::ChannelHandle>(channel);
}

bool XrdpChannelSystem::read(Rdp::ChannelHandle handle, std::uint32_t timeoutMs,
                             std::uint8_t *buffer, std::size_t size, std::size_t &bytesRead)
{
    auto *channel = reinterpret_cast<Channel *>(handle);
    bytesRead = 0;
    if (!channel || size > UINT_MAX)
        return false;
    unsigned int got = 0;
    if (!m_api->read(channel->library, timeoutMs, reinterpret_cast<char *>(buffer),
                     static_cast<unsigned int>(size), &got)) {
        if (!channel->gone.exchange(true)) {
            if (Rdp::SessionEventSink *sink = m_sink.load())
                sink->sessionChanged(Rdp::RemoteDisconnectEvent);
        }
        return false;
    }
    bytesRead = got <= size ? got : size;
    return true;
}

bool XrdpChannelSystem::write(Rdp::ChannelHandle handle, const std::uint8_t *data,
                              std::size_t size)
{
    auto *channel = reinterpret_cast<Channel *>(handle);
    if (!channel || size > UINT_MAX)
        return false;
    unsigned int written = 0;
    return m_api->write(channel->library, reinterpret_cast<const char *>(data),
                        static_cast<unsigned int>(size), &written)
        && written == size;
}

void XrdpChannelSystem::close(Rdp::ChannelHandle handle)
{
    auto *channel = reinterpret_cast<Channel *>(handle);
    if (!channel)
        return;
    m_api->close(channel->library);
    delete channel;
    --m_openChannels;
}

bool XrdpChannelSystem::registerSessionNotification(Rdp::NativeWindow,
                                                    Rdp::SessionEventSink *sink)
{
    stopWatching();
    m_sink = sink;
    if (!isConsoleSession()) {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = false;
        m_watcher = std::thread([this] { watchForReconnects(); });
    }
    return true;
}

void XrdpChannelSystem::unregisterSessionNotification(Rdp::NativeWindow)
{
    stopWatching();
    m_sink = nullptr;
}

void XrdpChannelSystem::stopWatching()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_watchStop = true;
    }
    m_watchWake.notify_all();
    if (m_watcher.joinable())
        m_watcher.join();
}

void XrdpChannelSystem::watchForReconnects()
{
    std::unique_lock<std::mutex> lock(m_watchMutex);
    while (!m_watchStop) {
        m_watchWake.wait_for(lock, std::chrono::milliseconds(m_reconnectIntervalMs));
        if (m_watchStop)
            break;
        if (m_openChannels.load() == 0) {
            if (Rdp::SessionEventSink *sink = m_sink.load())
                sink->sessionChanged(Rdp::RemoteConnectEvent);
        }
    }
}

// An xrdp session always has its client attached while programs run in it;
// a local session is the console.
bool XrdpChannelSystem::querySessionConnectState(std::uint32_t &state)
{
    state = Rdp::ConnectStateActive;
    return true;
}

bool XrdpChannelSystem::querySessionClientProtocol(std::uint16_t &protocol)
{
    protocol = isConsoleSession() ? ConsoleProtocol : RdpProtocol;
    return true;
}

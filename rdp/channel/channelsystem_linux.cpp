#include "channelsystem_linux.h"

#include "sessionhelpers.h"
#include "xrdpsockets_linux.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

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
int lowestFreeDescriptor()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    return probe;
}

// The library forgets to close its socket when an open fails after the
// socket was made (no channel server, a refused or unanswered request). The
// socket took the lowest free descriptor, or one just above it when another
// thread was quicker; it is a stream socket of the Unix family that is
// non-blocking, not closed on exec, and connected to the library's socket
// path or to nothing. Only descriptors that were free before the open and
// look exactly like that are closed.
constexpr int LeakSearchSpan = 8;

bool isLeftOverSocket(int fd, const std::vector<std::string> &channelSockets)
{
    const int descriptorFlags = ::fcntl(fd, F_GETFD);
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (descriptorFlags < 0 || statusFlags < 0 || (descriptorFlags & FD_CLOEXEC)
        || !(statusFlags & O_NONBLOCK))
        return false;
    int type = 0;
    socklen_t typeSize = sizeof type;
    sockaddr_un own{};
    socklen_t ownSize = sizeof own;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&own), &ownSize) != 0
        || own.sun_family != AF_UNIX)
        return false;
    sockaddr_un peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
        return errno == ENOTCONN;
    const std::size_t pathSize = peerSize > offsetof(sockaddr_un, sun_path)
        ? strnlen(peer.sun_path, peerSize - offsetof(sockaddr_un, sun_path))
        : 0;
    const std::string path(peer.sun_path, pathSize);
    for (const std::string &channelSocket : channelSockets) {
        if (path == channelSocket)
            return true;
    }
    return pathSize == 0;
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

XrdpChannelSystem::XrdpChannelSystem(const std::string &library)
    : m_libraryPath(library)
{
}

bool XrdpChannelSystem::hasLibrary()
{
    std::call_once(m_loaded, [this] { load(); });
    return m_library != nullptr;
}

// Reads, writes and closes only get handles that an open returned, so the
// library is loaded by then.
void XrdpChannelSystem::load()
{
    if (!m_libraryPath.empty()) {
        m_library = dlopen(m_libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    delete m_api;
    // The library stays loaded: a channel may still be open elsewhere in a
    // process that outlives this object, and unloading buys nothing.
}

Rdp::ChannelHandle XrdpChannelSystem::open(const char *name)
{
    // The library waits on its socket with select(), which cannot watch a
    // descriptor at or above FD_SETSIZE and would write past its set. The
    // socket takes the lowest free descriptor, so an open is refused while
    // that one is too high.
    std::call_once(m_loaded, [this] { load(); });
    const int lowest = lowestFreeDescriptor();
    if (!m_api || lowest < 0 || lowest >= FD_SETSIZE)
        return 0;
    bool wasFree[LeakSearchSpan];
    for (int i = 0; i < LeakSearchSpan; ++i)
        wasFree[i] = ::fcntl(lowest + i, F_GETFD) < 0;
    void *library = m_api->open(nullptr, CurrentSession, name);
    if (!library) {
        const std::vector<std::string> socketPaths =
            XrdpSockets::channelSocketPaths(XrdpSockets::displayOfEnvironment());
        for (int i = 0; i < LeakSearchSpan; ++i) {
            if (wasFree[i] && isLeftOverSocket(lowest + i, socketPaths))
                ::close(lowest + i);
        }
        return 0;
    }
    return reinterpret_cast<Rdp::ChannelHandle>(library);
}

bool XrdpChannelSystem::read(Rdp::ChannelHandle handle, std::uint32_t timeoutMs,
                             std::uint8_t *buffer, std::size_t size, std::size_t &bytesRead)
{
    void *channel = reinterpret_cast<void *>(handle);
    bytesRead = 0;
    if (!channel || size > UINT_MAX)
        return false;
    unsigned int got = 0;
    if (!m_api->read(channel, timeoutMs, reinterpret_cast<char *>(buffer),
                     static_cast<unsigned int>(size), &got))
        return false;
    bytesRead = got <= size ? got : size;
    return true;
}

bool XrdpChannelSystem::write(Rdp::ChannelHandle handle, const std::uint8_t *data,
                              std::size_t size)
{
    void *channel = reinterpret_cast<void *>(handle);
    if (!channel || size > UINT_MAX)
        return false;
    unsigned int written = 0;
    return m_api->write(channel, reinterpret_cast<const char *>(data),
                        static_cast<unsigned int>(size), &written)
        && written == size;
}

void XrdpChannelSystem::close(Rdp::ChannelHandle handle)
{
    if (void *channel = reinterpret_cast<void *>(handle))
        m_api->close(channel);
}

// No session notifications on Linux: the channel finds its client itself.
bool XrdpChannelSystem::registerSessionNotification(Rdp::NativeWindow, Rdp::SessionEventSink *)
{
    return true;
}

void XrdpChannelSystem::unregisterSessionNotification(Rdp::NativeWindow)
{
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

#include "channelserversocket_linux.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Longer than any channel name the library sends; a longer one is garbage.
constexpr std::uint32_t MaxNameLength = 64;
// Milliseconds a request may stall between two of its parts.
constexpr int RequestPartTimeoutMs = 2000;

bool readExactly(int connection, void *data, std::size_t size)
{
    auto *at = static_cast<std::uint8_t *>(data);
    while (size > 0) {
        pollfd wait{connection, POLLIN, 0};
        if (::poll(&wait, 1, RequestPartTimeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(connection, at, size, 0);
        if (got <= 0)
            return false;
        at += got;
        size -= std::size_t(got);
    }
    return true;
}

} // namespace

namespace ChannelServerSocket {

int listenAt(const std::string &path, int backlog)
{
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener >= 0
        && (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || ::listen(listener, backlog) != 0)) {
        // The caller says why; close() must not change the reason.
        const int reason = errno;
        ::close(listener);
        errno = reason;
        return -1;
    }
    return listener;
}

bool readOpenRequest(int connection, std::string &name)
{
    std::uint32_t head[3] = {};
    if (!readExactly(connection, head, sizeof head))
        return false;
    const std::uint32_t total = head[0];
    const std::uint32_t nameLength = head[2];
    if (nameLength > MaxNameLength || total != 16 + nameLength)
        return false;
    std::string read(nameLength, '\0');
    std::uint32_t flags = 0;
    if (!readExactly(connection, read.data(), nameLength) || !readExactly(connection, &flags, sizeof flags))
        return false;
    name = read;
    return true;
}

bool answerOpen(int connection, bool accepted)
{
    const std::uint32_t answer = accepted ? 0 : 1;
    return writeAll(connection, reinterpret_cast<const std::uint8_t *>(&answer), sizeof answer);
}

bool writeAll(int connection, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= std::size_t(sent);
    }
    return true;
}

bool Listeners::listenAt(const std::string &path, int backlog)
{
    const int fd = ChannelServerSocket::listenAt(path, backlog);
    if (fd < 0)
        return false;
    m_listeners.push_back({path, fd});
    return true;
}

void Listeners::closeAll()
{
    for (const Listener &listener : m_listeners) {
        ::close(listener.fd);
        ::unlink(listener.path.c_str());
    }
    m_listeners.clear();
}

} // namespace ChannelServerSocket

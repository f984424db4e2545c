#include "channeltestserver.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool readExactly(int fd, void *data, std::size_t size)
{
    auto *at = static_cast<std::uint8_t *>(data);
    while (size > 0) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 2000) <= 0)
            return false;
        const ssize_t got = ::recv(fd, at, size, 0);
        if (got <= 0)
            return false;
        at += got;
        size -= std::size_t(got);
    }
    return true;
}

void writeAll(int fd, const std::uint8_t *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        data += sent;
        size -= std::size_t(sent);
    }
}

} // namespace

ChannelTestServer::ChannelTestServer(int display)
{
    ::mkdir("/run/xrdp", 0755);
    ::mkdir(SocketFolder, 0755);
    m_path = std::string(SocketFolder) + "/xrdpapi_" + std::to_string(display);
    ::unlink(m_path.c_str());

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::pipe(m_wake) != 0
        || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listener, 4) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return;
    }
    m_thread = std::thread([this] { serve(); });
}

ChannelTestServer::~ChannelTestServer()
{
    if (m_thread.joinable()) {
        const char stop = 's';
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    if (m_client >= 0)
        ::close(m_client);
    if (m_listener >= 0) {
        ::close(m_listener);
        ::unlink(m_path.c_str());
    }
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ChannelTestServer::serve()
{
    for (;;) {
        int client = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            client = m_client;
        }
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}, {client, POLLIN, 0}};
        if (::poll(fds, client >= 0 ? 3 : 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0 && !readRequest(accepted))
                ::close(accepted);
            continue;
        }
        if (client >= 0 && fds[2].revents) {
            std::uint8_t chunk[4096];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (got > 0) {
                m_received.insert(m_received.end(), chunk, chunk + got);
            } else if (m_client == client) {
                ::close(m_client);
                m_client = -1;
            }
            m_changed.notify_all();
        }
    }
}

bool ChannelTestServer::readRequest(int client)
{
    std::uint32_t head[3] = {};
    if (!readExactly(client, head, sizeof head))
        return false;
    const std::uint32_t total = head[0];
    const std::uint32_t nameLength = head[2];
    if (nameLength > 64 || total != 16 + nameLength)
        return false;
    std::string name(nameLength, '\0');
    std::uint32_t flags = 0;
    if (!readExactly(client, name.data(), nameLength) || !readExactly(client, &flags, sizeof flags))
        return false;
    const std::uint8_t accepted[4] = {0, 0, 0, 0};
    writeAll(client, accepted, sizeof accepted);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
        ::close(m_client);
    m_client = client;
    m_channelName = name;
    m_received.clear();
    ++m_opens;
    m_changed.notify_all();
    return true;
}

bool ChannelTestServer::waitForOpen(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_opens >= count; });
}

int ChannelTestServer::opens() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_opens;
}

std::string ChannelTestServer::channelName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channelName;
}

bool ChannelTestServer::waitForBytes(std::size_t size, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= size; });
}

ChannelTestServer::Bytes ChannelTestServer::received() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void ChannelTestServer::send(const Bytes &bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
        writeAll(m_client, bytes.data(), bytes.size());
}

// Only shuts the socket down: the serving thread may be polling it, and
// closes it itself once it sees the end.
void ChannelTestServer::disconnectClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_client >= 0)
        ::shutdown(m_client, SHUT_RDWR);
}

#include "channeltestserver.h"

#include "channelserversocket_linux.h"
#include "xrdpsockets_linux.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

ChannelTestServer::ChannelTestServer(int display)
{
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        return;
    for (const std::string &path : XrdpSockets::channelSocketPaths(display)) {
        if (!XrdpSockets::prepareFolders(path, m_madeFolders))
            continue;
        m_listeners.listenAt(path, 4);
    }
    if (!m_listeners.empty())
        m_thread = std::thread([this] { serve(); });
}

ChannelTestServer::~ChannelTestServer()
{
    if (m_thread.joinable()) {
        const char stop = 's';
        (void)!::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    if (m_connection >= 0)
        ::close(m_connection);
    m_listeners.closeAll();
    XrdpSockets::removeFolders(m_madeFolders);
    for (int fd : m_wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ChannelTestServer::serve()
{
    for (;;) {
        int connection = -1;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            connection = m_connection;
        }
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {connection, POLLIN, 0}};
        for (const ChannelServerSocket::Listeners::Listener &listener : m_listeners.all())
            fds.push_back({listener.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                const int accepted = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (accepted >= 0 && !readRequest(accepted))
                    ::close(accepted);
            }
        }
        if (connection >= 0 && fds[1].revents) {
            std::uint8_t chunk[4096];
            const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_connection != connection)
                continue;
            if (got > 0 && m_clientAttached) {
                if (m_boundPosition < m_offered.size()) {
                    Bytes &to = m_received[m_offered[m_boundPosition]];
                    to.insert(to.end(), chunk, chunk + got);
                    answerAnnouncesLocked();
                }
            } else {
                closeConnectionLocked();
            }
            m_changed.notify_all();
        }
    }
}

bool ChannelTestServer::readRequest(int connection)
{
    std::string name;
    if (!ChannelServerSocket::readOpenRequest(connection, name))
        return false;

    std::lock_guard<std::mutex> lock(m_mutex);
    // The list of the last client counts, whether or not it is still there.
    const auto offered = std::find(m_offered.begin(), m_offered.end(), name);
    if (offered == m_offered.end()) {
        ChannelServerSocket::answerOpen(connection, false);
        ++m_refusals;
        m_changed.notify_all();
        return false;
    }
    ChannelServerSocket::answerOpen(connection, true);
    closeConnectionLocked();
    m_connection = connection;
    m_boundPosition = std::size_t(offered - m_offered.begin());
    m_channelName = name;
    m_received.clear();
    m_announcesAnswered = 0;
    ++m_opens;
    m_changed.notify_all();
    return true;
}

void ChannelTestServer::closeConnectionLocked()
{
    if (m_connection >= 0)
        ::close(m_connection);
    m_connection = -1;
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

int ChannelTestServer::refusals() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusals;
}

std::string ChannelTestServer::channelName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_channelName;
}

bool ChannelTestServer::waitForBytes(std::size_t size, int timeoutMs, const std::string &channel)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received[channel].size() >= size; });
}

ChannelTestServer::Bytes ChannelTestServer::received(const std::string &channel) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_received.find(channel);
    return found == m_received.end() ? Bytes() : found->second;
}

void ChannelTestServer::send(const Bytes &bytes, const std::string &channel)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection >= 0 && m_clientAttached && m_boundPosition < m_offered.size()
        && m_offered[m_boundPosition] == channel)
        ChannelServerSocket::writeAll(m_connection, bytes.data(), bytes.size());
}

// The kernel frees what the peer has read, so the send queue of the
// program's connection holds exactly what it has not read.
std::size_t ChannelTestServer::unreadByProgram() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int queued = 0;
    if (m_connection < 0 || ::ioctl(m_connection, SIOCOUTQ, &queued) != 0)
        return 0;
    return std::size_t(queued);
}

// Counts the Announces in what arrived so far; the program's messages come
// whole and in order, so the pattern marks one message each.
void ChannelTestServer::answerAnnouncesLocked()
{
    static const Bytes announce{1, 0, 4, 0, 0x2f, 0, 0, 0};
    const Bytes &got = m_received["REVERAV"];
    std::size_t announces = 0;
    for (auto at = got.begin();
         (at = std::search(at, got.end(), announce.begin(), announce.end())) != got.end();
         at += std::ptrdiff_t(announce.size()))
        ++announces;
    static const std::uint8_t acknowledge[4] = {2, 0, 0, 0};
    for (; m_answersAnnounces && m_announcesAnswered < announces; ++m_announcesAnswered) {
        if (m_offered[m_boundPosition] == "REVERAV")
            ChannelServerSocket::writeAll(m_connection, acknowledge, sizeof acknowledge);
    }
    m_announcesAnswered = announces;
}

void ChannelTestServer::setAnswersAnnounces(bool answers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answersAnnounces = answers;
}

void ChannelTestServer::clientLeaves()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clientAttached = false;
}

void ChannelTestServer::clientConnects(const ChannelList &channels)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offered = channels;
    m_clientAttached = true;
    m_received.clear();
    m_announcesAnswered = 0;
}

// Only shuts the socket down: the serving thread may be polling it, and
// closes it itself once it sees the end.
void ChannelTestServer::closeProgramConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_connection >= 0)
        ::shutdown(m_connection, SHUT_RDWR);
}

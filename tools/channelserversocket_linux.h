#ifndef NOLU_CHANNELSERVERSOCKET_LINUX_H
#define NOLU_CHANNELSERVERSOCKET_LINUX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The session side of xrdp's channel socket, which the channel server holds
// and the channel library connects to:
// - the library sends an open request: u32 total size (16 + name length),
//   u32 0, u32 name length, the name without terminator, u32 flags; all in
//   host byte order;
// - it waits up to 500 ms for a 4-byte answer, all zero for success;
// - after that both sides exchange raw channel bytes.
// Plain blocking calls on file descriptors; the caller owns every socket.
namespace ChannelServerSocket {

// A listening socket at `path`, replacing a stale one; -1 with errno set
// when it cannot be made.
int listenAt(const std::string &path, int backlog);

// Reads the open request of a freshly accepted connection and gives the
// channel's name; false for a request that is cut short, too slow or not
// one at all.
bool readOpenRequest(int connection, std::string &name);
// Answers an open request: the library waits for this before it goes on.
bool answerOpen(int connection, bool accepted);

// Every byte or false; a peer that has gone raises no SIGPIPE.
bool writeAll(int connection, const std::uint8_t *data, std::size_t size);

// The listening sockets of a server that tries several paths. Each is held
// with the path it listens at, so that closing removes exactly the socket
// files made here, whichever paths could not be served. Closes and removes
// them when destroyed.
class Listeners
{
public:
    struct Listener
    {
        std::string path;
        int fd = -1;
    };

    Listeners() = default;
    Listeners(const Listeners &) = delete;
    Listeners &operator=(const Listeners &) = delete;
    ~Listeners() { closeAll(); }

    // Listens at `path` as listenAt() does; false with errno set when it cannot.
    bool listenAt(const std::string &path, int backlog);
    const std::vector<Listener> &all() const { return m_listeners; }
    bool empty() const { return m_listeners.empty(); }
    // Closes every listener and removes its socket file.
    void closeAll();

private:
    std::vector<Listener> m_listeners;
};

} // namespace ChannelServerSocket

#endif // NOLU_CHANNELSERVERSOCKET_LINUX_H

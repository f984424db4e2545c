#ifndef NOLU_CHANNELTESTSERVER_H
#define NOLU_CHANNELTESTSERVER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves the session side of xrdp's channel socket for one display, as the
// channel library expects it:
// - the library connects to <socket folder>/xrdpapi_<display>;
// - it sends an open request: u32 total size (16 + name length), u32 0,
//   u32 name length, the name without terminator, u32 flags; all in host
//   byte order;
// - it waits up to 500 ms for a 4-byte answer, all zero for success;
// - after that both sides exchange raw channel bytes.
// One client at a time; a new connection replaces the old one. Runs its own
// thread, because the library's open blocks the caller until answered.
class ChannelTestServer
{
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr const char *SocketFolder = "/run/xrdp/sockdir";

    explicit ChannelTestServer(int display);
    ~ChannelTestServer();

    bool isListening() const { return m_listener >= 0; }
    std::string socketPath() const { return m_path; }

    // Waits until the `count`th open request has been answered.
    bool waitForOpen(int count, int timeoutMs = 5000);
    int opens() const;
    std::string channelName() const;

    // Waits until at least `size` bytes have arrived since the last open.
    bool waitForBytes(std::size_t size, int timeoutMs = 5000);
    Bytes received() const;

    void send(const Bytes &bytes);
    // Ends the current client's connection, as a channel server that has gone.
    void disconnectClient();

private:
    void serve();
    bool readRequest(int client);

    std::string m_path;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_client = -1;
    int m_opens = 0;
    std::string m_channelName;
    Bytes m_received;
};

#endif // NOLU_CHANNELTESTSERVER_H

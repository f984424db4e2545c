#ifndef NOLU_CHANNELTESTSERVER_H
#define NOLU_CHANNELTESTSERVER_H

#include "channelserversocket_linux.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Serves the session side of xrdp's channel socket for one display, as the
// channel library expects it (ChannelServerSocket has the handshake); the
// library connects to xrdpapi_<display> in the socket folder, 0.9's shared
// one or 0.10's of the user, and both are served.
//
// It also stands in for the remote desktop client behind the channel server
// and behaves as xrdp's channel server does towards it:
// - an open of a channel that the client did not offer is refused;
// - the program's connection is bound to the channel's position in the
//   client's list at open time, and stays bound to that position when the
//   client reconnects with another list;
// - a client that leaves does not close the program's connection; the
//   program's next bytes do, as a write to a channel without a client fails.
// One program connection at a time; a new open replaces the old one. Runs
// its own thread, because the library's open blocks the caller until answered.
class ChannelTestServer
{
public:
    using Bytes = std::vector<std::uint8_t>;
    using ChannelList = std::vector<std::string>;

    // Starts with a client attached that offers "REVERAV" alone.
    explicit ChannelTestServer(int display);
    ~ChannelTestServer();

    bool isListening() const { return !m_listeners.empty(); }
    std::string socketPath() const { return isListening() ? m_listeners.all().front().path : std::string(); }

    // Waits until the `count`th open request has been accepted.
    bool waitForOpen(int count, int timeoutMs = 5000);
    int opens() const;
    int refusals() const;
    // The name of the last accepted open.
    std::string channelName() const;

    // What the client received on `channel` since the last accepted open or
    // the client's last connect.
    bool waitForBytes(std::size_t size, int timeoutMs = 5000,
                      const std::string &channel = "REVERAV");
    Bytes received(const std::string &channel = "REVERAV") const;

    // The client sends on `channel`; the bytes reach the program only when
    // its connection is bound to that channel's position.
    void send(const Bytes &bytes, const std::string &channel = "REVERAV");
    // Bytes sent to the program that it has not read yet.
    std::size_t unreadByProgram() const;
    // The client's counterpart answers every Announce 47 it receives on
    // "REVERAV" with one Acknowledge, as a live client does.
    void setAnswersAnnounces(bool answers);
    void clientLeaves();
    void clientConnects(const ChannelList &channels);
    // Ends the program's connection, as a channel server that has gone.
    void closeProgramConnection();

private:
    void serve();
    bool readRequest(int connection);
    void closeConnectionLocked();
    void answerAnnouncesLocked();

    std::vector<std::string> m_madeFolders;
    ChannelServerSocket::Listeners m_listeners;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connection = -1;
    std::size_t m_boundPosition = 0;
    ChannelList m_offered{"REVERAV"};
    bool m_clientAttached = true;
    int m_opens = 0;
    int m_refusals = 0;
    std::string m_channelName;
    std::map<std::string, Bytes> m_received;
    bool m_answersAnnounces = false;
    std::size_t m_announcesAnswered = 0;
};

#endif // NOLU_CHANNELTESTSERVER_H

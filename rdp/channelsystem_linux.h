#ifndef NOLU_CHANNELSYSTEM_LINUX_H
#define NOLU_CHANNELSYSTEM_LINUX_H

#include "channelsystem.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The channel inside an xrdp session, through xrdp's channel library, which
// is loaded at run time: without it every open fails and the program runs on
// without remote assistance.
//
// Linux has no session-change notifications, so this adapter stands in for
// them with a plain rule:
// - in an xrdp session the session counts as remotely connected from the
//   start, so setup opens the channel at once;
// - a channel that the channel server closes counts as a remote disconnect;
// - while no channel is open (the Idle and Error states) in an xrdp session,
//   a remote connect is reported again every reconnect interval.
class XrdpChannelSystem : public Rdp::ChannelSystem
{
public:
    static constexpr unsigned DefaultReconnectIntervalMs = 3000;

    // `library` overrides where the channel library is looked for.
    explicit XrdpChannelSystem(const std::string &library = std::string(),
                               unsigned reconnectIntervalMs = DefaultReconnectIntervalMs);
    ~XrdpChannelSystem() override;

    bool hasLibrary() const { return m_library != nullptr; }

    Rdp::ChannelHandle open(const char *name) override;
    bool read(Rdp::ChannelHandle channel, std::uint32_t timeoutMs, std::uint8_t *buffer,
              std::size_t size, std::size_t &bytesRead) override;
    bool write(Rdp::ChannelHandle channel, const std::uint8_t *data, std::size_t size) override;
    void close(Rdp::ChannelHandle channel) override;

    bool registerSessionNotification(Rdp::NativeWindow window,
                                     Rdp::SessionEventSink *sink) override;
    void unregisterSessionNotification(Rdp::NativeWindow window) override;

    bool querySessionConnectState(std::uint32_t &state) override;
    bool querySessionClientProtocol(std::uint16_t &protocol) override;

private:
    struct Api;
    struct Channel;

    void watchForReconnects();
    void stopWatching();

    void *m_library = nullptr;
    Api *m_api = nullptr;

    unsigned m_reconnectIntervalMs;
    std::atomic<Rdp::SessionEventSink *> m_sink{nullptr};
    std::atomic<int> m_openChannels{0};
    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::thread m_watcher;
};

#endif // NOLU_CHANNELSYSTEM_LINUX_H

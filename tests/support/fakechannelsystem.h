#ifndef NOLU_FAKECHANNELSYSTEM_H
#define NOLU_FAKECHANNELSYSTEM_H

#include "channelsystem.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted stand-in for the remote desktop services. Channels are numbered
// from 1; incoming bytes are queued per channel as the chunks that reads
// return. Everything the channel does to the system lands in one ordered
// log ("open 1", "write 1", "read-end 1", "close 1", ...), so tests can check
// the order of events across threads.
class FakeChannelSystem : public Rdp::ChannelSystem
{
public:
    using Bytes = std::vector<std::uint8_t>;

    // Script; set before use.
    bool registerSucceeds = true;
    bool connectStateQuerySucceeds = true;
    std::uint32_t connectState = Rdp::ConnectStateActive;
    bool protocolQuerySucceeds = true;
    std::uint16_t clientProtocol = 0; // the console
    bool openSucceeds = true;
    // As Windows: session notifications tell when a client comes and goes.
    // Otherwise as xrdp, where the channel asks the client.
    bool presenceReported = false;
    // How long an empty read waits at most; shorter than the real time-out
    // so that tests do not idle.
    std::uint32_t readWaitMs = 100;
    // A client that answers every Announce 47 with one Acknowledge.
    std::atomic<bool> answerAnnounces{false};
    // Changed when a client left, as xrdp's channel server tells.
    std::atomic<std::uint64_t> clientMark{0};
    // Writes fail, as to a channel whose client has gone.
    std::atomic<bool> writesFail{false};

    void push(Rdp::ChannelHandle channel, const Bytes &chunk);
    // Makes every further read of the channel fail at once.
    void failReads(Rdp::ChannelHandle channel);
    // Waits until every queued chunk of the channel was read and the reader
    // came back for more, so all it read has been dispatched; or until the
    // channel is closed, as then nothing reads it any more.
    bool waitUntilConsumed(Rdp::ChannelHandle channel, int timeoutMs = 5000);

    std::vector<std::string> log() const;
    std::vector<Bytes> writes(Rdp::ChannelHandle channel) const;
    int readCalls(Rdp::ChannelHandle channel) const;
    // Opened and not closed yet.
    bool isOpen(Rdp::ChannelHandle channel) const;
    // The channel of the latest successful open; 0 before the first.
    Rdp::ChannelHandle lastOpened() const;
    bool closedDuringRead() const;
    // The threads the opens ran in.
    std::vector<std::thread::id> openThreads() const;
    Rdp::SessionEventSink *sink() const;

    Rdp::ChannelHandle open(const char *name) override;
    bool read(Rdp::ChannelHandle channel, std::uint32_t timeoutMs, std::uint8_t *buffer,
              std::size_t size, std::size_t &bytesRead) override;
    bool write(Rdp::ChannelHandle channel, const std::uint8_t *data, std::size_t size) override;
    void close(Rdp::ChannelHandle channel) override;
    bool registerSessionNotification(Rdp::NativeWindow window,
                                     Rdp::SessionEventSink *sink) override;
    void unregisterSessionNotification(Rdp::NativeWindow window) override;
    bool reportsClientPresence() const override { return presenceReported; }
    std::uint64_t clientConnectionMark() override { return clientMark.load(); }
    bool querySessionConnectState(std::uint32_t &state) override;
    bool querySessionClientProtocol(std::uint16_t &protocol) override;

private:
    struct Channel
    {
        std::deque<Bytes> incoming;
        std::vector<Bytes> writes;
        bool failing = false;
        bool opened = false;
        bool closed = false;
        int reading = 0;
        int readCalls = 0;
    };

    void record(const std::string &entry);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Rdp::ChannelHandle, Channel> m_channels;
    std::vector<std::string> m_log;
    Rdp::ChannelHandle m_next = 1;
    Rdp::SessionEventSink *m_sink = nullptr;
    bool m_closedDuringRead = false;
    std::vector<std::thread::id> m_openThreads;
};

#endif // NOLU_FAKECHANNELSYSTEM_H

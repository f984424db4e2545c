#ifndef NOLU_CHANNELSYSTEM_LINUX_H
#define NOLU_CHANNELSYSTEM_LINUX_H

#include "channelsystem.h"
#include "xrdpclientwatch_linux.h"

#include <mutex>
#include <string>

// The channel inside an xrdp session, through xrdp's channel library, which
// is loaded at run time: without it every open fails and the program runs on
// without remote assistance. It is loaded with the first open, so that a
// console session, which never opens, does not carry it (it brings TLS
// libraries of its own).
//
// Linux has no session-change notifications. In an xrdp session the session
// counts as remotely connected from the start, so setup opens the channel at
// once; whether a client is really there, and which, the channel learns from
// the client's answers, and it opens the channel again when they stop. xrdp's
// channel server keeps the channel's socket when the client leaves and hands
// it to the next client, to whichever of its channels has the number the
// channel had; only the channel server's own transport socket, made anew
// at each departure, tells that a client left.
class XrdpChannelSystem : public Rdp::ChannelSystem
{
public:
    // `library` overrides where the channel library is looked for.
    explicit XrdpChannelSystem(const std::string &library = std::string());
    ~XrdpChannelSystem() override;

    // Loads the library if no open has yet.
    bool hasLibrary();

    Rdp::ChannelHandle open(const char *name) override;
    bool read(Rdp::ChannelHandle channel, std::uint32_t timeoutMs, std::uint8_t *buffer,
              std::size_t size, std::size_t &bytesRead) override;
    bool write(Rdp::ChannelHandle channel, const std::uint8_t *data, std::size_t size) override;
    void close(Rdp::ChannelHandle channel) override;

    bool registerSessionNotification(Rdp::NativeWindow window,
                                     Rdp::SessionEventSink *sink) override;
    void unregisterSessionNotification(Rdp::NativeWindow window) override;
    bool reportsClientPresence() const override { return false; }
    // The clients that left since the first call.
    std::uint64_t clientConnectionMark() override { return m_clientWatch.departures(); }

    bool querySessionConnectState(std::uint32_t &state) override;
    bool querySessionClientProtocol(std::uint16_t &protocol) override;

private:
    struct Api;

    void load();

    const std::string m_libraryPath;
    std::once_flag m_loaded;
    void *m_library = nullptr;
    Api *m_api = nullptr;
    XrdpClientWatch m_clientWatch;
};

#endif // NOLU_CHANNELSYSTEM_LINUX_H

#ifndef NOLU_CHANNELSYSTEM_WIN_H
#define NOLU_CHANNELSYSTEM_WIN_H

#include "channelsystem.h"

// The channel on the Remote Desktop Services calls of wtsapi32. Session
// changes arrive as window messages, so the sink is not used.
class WinChannelSystem : public Rdp::ChannelSystem
{
public:
    Rdp::ChannelHandle open(const char *name) override;
    bool read(Rdp::ChannelHandle channel, std::uint32_t timeoutMs, std::uint8_t *buffer,
              std::size_t size, std::size_t &bytesRead) override;
    bool write(Rdp::ChannelHandle channel, const std::uint8_t *data, std::size_t size) override;
    void close(Rdp::ChannelHandle channel) override;

    bool registerSessionNotification(Rdp::NativeWindow window,
                                     Rdp::SessionEventSink *sink) override;
    void unregisterSessionNotification(Rdp::NativeWindow window) override;
    // WTS_REMOTE_CONNECT and WTS_REMOTE_DISCONNECT.
    bool reportsClientPresence() const override { return true; }
    std::uint64_t clientConnectionMark() override { return 0; }

    bool querySessionConnectState(std::uint32_t &state) override;
    bool querySessionClientProtocol(std::uint16_t &protocol) override;
};

#endif // NOLU_CHANNELSYSTEM_WIN_H

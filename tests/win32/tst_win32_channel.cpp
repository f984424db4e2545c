// The channel's Windows adapter and the message bytes it shares with the
// rest of the program. Outside a remote session the open fails, which is
// what the program then reports as its Error state. Exits nonzero when a
// message does not come out byte for byte.
#include "channelmessages.h"
#include "channelsystem_win.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void expect(const char *what, const ChannelMessage::Bytes &got, const ChannelMessage::Bytes &wanted)
{
    if (got == wanted)
        return;
    ++failures;
    std::printf("FAIL %s:", what);
    for (std::uint8_t byte : got)
        std::printf(" %02x", byte);
    std::printf("\n");
}

} // namespace

int main()
{
    expect("announce", ChannelMessage::announce(47), {1, 0, 4, 0, 0x2f, 0, 0, 0});
    expect("text input rect", ChannelMessage::textInputRect(1, 2, 3, -1),
           {4, 0, 16, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff});
    expect("text", ChannelMessage::text("abc"), {6, 0, 7, 0, 3, 0, 0, 0, 'a', 'b', 'c'});
    const ChannelMessage::Bytes longText = ChannelMessage::text(std::string(70000, 'x'));
    if (longText.size() != 70008 || ChannelMessage::readU16(longText.data() + 2) != 4468)
        ++failures;

    WinChannelSystem system;
    std::uint32_t connectState = 0;
    std::uint16_t protocol = 0;
    const bool stateKnown = system.querySessionConnectState(connectState);
    const bool protocolKnown = system.querySessionClientProtocol(protocol);
    std::printf("connect state: %d (%u)\n", int(stateKnown), unsigned(connectState));
    std::printf("client protocol: %d (%u)\n", int(protocolKnown), unsigned(protocol));
    const Rdp::ChannelHandle channel = system.open(ChannelMessage::ChannelName);
    std::printf("channel open: %d\n", int(channel != 0));
    if (channel) {
        const ChannelMessage::Bytes closing = ChannelMessage::announce(0);
        system.write(channel, closing.data(), closing.size());
        system.close(channel);
    }
    std::printf("%s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}

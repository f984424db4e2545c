// The window information channel's Windows adapter and its message bytes.
// Outside a remote session the remote desktop calls fail or are missing; the
// adapter must say so through its results, which the channel turns into its
// Error state, and never crash. Exits with the number of failed checks.
#include "channelmessages.h"
#include "channelsystem_win.h"
#include "wincheck.h"

#include <string>

using WinCheck::check;

namespace {

std::string hex(const ChannelMessage::Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The same rows as the codec test on Linux: a Windows build must send the
// very same bytes (no 32-bit long or padding may creep in).
void encoding()
{
    struct Row
    {
        const char *name;
        ChannelMessage::Bytes message;
        const char *expected;
    };
    const Row rows[] = {
        { "announce opened", ChannelMessage::announce(47), "010004002f000000" },
        { "announce closing", ChannelMessage::announce(0), "0100040000000000" },
        { "text input", ChannelMessage::textInputEvent(true), "0300040001000000" },
        { "other input", ChannelMessage::textInputEvent(false), "0300040000000000" },
        { "rect", ChannelMessage::textInputRect(-2, 3, 0x100, 0x7fffffff), "04001000feffffff0300000000010000ffffff7f" },
        { "text abc", ChannelMessage::text("abc"), "0600070003000000616263" },
        { "empty text", ChannelMessage::text(""), "0600040000000000" },
    };
    for (const Row &row : rows)
        check(hex(row.message) == row.expected, row.name, hex(row.message));

    // The length field keeps its low 16 bits; the byte count stays whole.
    const ChannelMessage::Bytes longText = ChannelMessage::text(std::string(70000, 'x'));
    check(longText.size() == 70008 && ChannelMessage::readU16(longText.data() + 2) == 4468
              && ChannelMessage::readU32(longText.data() + 4) == 70000,
          "a text over 64 KiB wraps the length field, not the byte count");
}

void withoutRemoteSession()
{
    WinChannelSystem system;
    // The channel registers its main window first; under Wine the call may
    // succeed or fail, but must not crash and must undo cleanly.
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    const bool registered = system.registerSessionNotification(Rdp::NativeWindow(window), nullptr);
    std::printf("session notification registered: %s\n", registered ? "yes" : "no");
    if (registered)
        system.unregisterSessionNotification(Rdp::NativeWindow(window));
    DestroyWindow(window);

    // A failed query (Wine has no connect state) is what ends the channel's
    // set-up in its Error state, so it must be reported as failed and leave
    // the value alone rather than hand on a made-up state.
    std::uint32_t connectState = 0xFFFF;
    const bool stateKnown = system.querySessionConnectState(connectState);
    check(stateKnown || connectState == 0xFFFF, "a failed connect-state query reports failure and no value");
    std::uint16_t protocol = 0xFFFF;
    const bool protocolKnown = system.querySessionClientProtocol(protocol);
    std::printf("connect state: %s %u, client protocol: %s %u\n", stateKnown ? "known" : "unknown",
                unsigned(connectState), protocolKnown ? "known" : "unknown", unsigned(protocol));
    check(!protocolKnown || protocol == 0, "no remote client protocol on the desktop");

    const Rdp::ChannelHandle channel = system.open(ChannelMessage::ChannelName);
    check(channel == 0, "the virtual channel cannot be opened without a remote session");
    if (channel)
        system.close(channel);
}

} // namespace

int main()
{
    encoding();
    withoutRemoteSession();
    return WinCheck::failures();
}

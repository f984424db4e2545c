#ifndef NOLU_CHANNELMESSAGES_H
#define NOLU_CHANNELMESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The messages of the window information channel, shared by the program, the
// Win32 test programs and the channel peer tool. Plain C++ on purpose, so
// that the Windows builds use the very same bytes.
//
// Every message starts with a 4-byte header; all fields are little-endian:
//   offset 0, 1 byte   message type
//   offset 1, 1 byte   reserved: 0 when sent, not read on arrival
//   offset 2, 2 bytes  payload length in bytes; filled in when sent. Clients
//                      may leave it at 0, so arrival does not trust it alone
//   offset 4           payload
//
// type  name              direction          payload
//   1   Announce          program to client  u32: 47 after opening, 0 before closing
//   2   Acknowledge       client to program  none read
//   3   TextInputEvent    program to client  u32: 1 text field clicked, 0 other
//   4   TextInputRect     program to client  i32 left, top, right, bottom (screen pixels)
//   5   RequestText       client to program  none read
//   6   Text              both ways          u32 byte count N, N bytes UTF-8; the
//                                            header length is N + 4 modulo 65536
//   7   UnicodeCharacter  client to program  u32 at offset 4: a code point, or
//                                            a key stroke (see KeyStroke)

namespace ChannelMessage {

using Bytes = std::vector<std::uint8_t>;

constexpr char ChannelName[] = "REVERAV";

enum Type : std::uint8_t {
    Announce = 1,
    Acknowledge = 2,
    TextInputEvent = 3,
    TextInputRect = 4,
    RequestText = 5,
    Text = 6,
    UnicodeCharacter = 7,
};

constexpr std::size_t HeaderSize = 4;
constexpr std::uint32_t AnnounceOpened = 47;
constexpr std::uint32_t AnnounceClosing = 0;
// The program reads into a buffer of this size, so no message from the
// client may be longer (bytes, header included).
constexpr std::size_t MaxIncomingSize = 1024;

// A UnicodeCharacter value with bit 31 set is a key stroke by scan code:
//   bits 0-6  the scan code
//   bit 7     set: the key was released, clear: pressed
//   bit 8     set: the extended (E0-prefixed) key of that scan code
// Every other bit of a stroke is 0.
constexpr std::uint32_t KeyStrokeMarker = 0x80000000u;
constexpr std::uint32_t ScanCodeMask = 0x7Fu;
constexpr std::uint32_t KeyReleased = 0x80u;
constexpr std::uint32_t ExtendedKey = 0x100u;

struct KeyStroke
{
    std::uint8_t scanCode = 0; // 0 to 0x7F
    bool released = false;
    bool extended = false;
};

constexpr bool isKeyStroke(std::uint32_t value)
{
    return (value & KeyStrokeMarker) != 0;
}

constexpr std::uint32_t encodeKeyStroke(const KeyStroke &stroke)
{
    return KeyStrokeMarker | (stroke.scanCode & ScanCodeMask) | (stroke.released ? KeyReleased : 0)
        | (stroke.extended ? ExtendedKey : 0);
}

// The stroke of a value for which isKeyStroke() holds; other bits are ignored.
constexpr KeyStroke decodeKeyStroke(std::uint32_t value)
{
    return {std::uint8_t(value & ScanCodeMask), (value & KeyReleased) != 0, (value & ExtendedKey) != 0};
}

inline void appendU32(Bytes &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(std::uint8_t(value >> shift));
}

inline std::uint32_t readU32(const std::uint8_t *at)
{
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16
        | std::uint32_t(at[3]) << 24;
}

inline std::uint16_t readU16(const std::uint8_t *at)
{
    return std::uint16_t(at[0] | at[1] << 8);
}

// The length field keeps only the low 16 bits: a payload of 65536 bytes or
// more wraps, which is why arrival also looks at the type's own size.
inline Bytes header(Type type, std::size_t payloadLength)
{
    Bytes out{type, 0, std::uint8_t(payloadLength), std::uint8_t(payloadLength >> 8)};
    return out;
}

inline Bytes withU32(Type type, std::uint32_t value)
{
    Bytes out = header(type, 4);
    appendU32(out, value);
    return out;
}

inline Bytes announce(std::uint32_t value) { return withU32(Announce, value); }
inline Bytes textInputEvent(bool textInput) { return withU32(TextInputEvent, textInput ? 1 : 0); }
inline Bytes unicodeCharacter(std::uint32_t value) { return withU32(UnicodeCharacter, value); }
inline Bytes acknowledge() { return header(Acknowledge, 0); }
inline Bytes requestText() { return header(RequestText, 0); }

inline Bytes textInputRect(std::int32_t left, std::int32_t top, std::int32_t right,
                           std::int32_t bottom)
{
    Bytes out = header(TextInputRect, 16);
    for (std::int32_t value : {left, top, right, bottom})
        appendU32(out, std::uint32_t(value));
    return out;
}

// `utf8` is sent as is; the byte count is exact even where the header's
// length field wraps.
inline Bytes text(const std::string &utf8)
{
    Bytes out = header(Text, utf8.size() + 4);
    out.reserve(8 + utf8.size());
    appendU32(out, std::uint32_t(utf8.size()));
    out.insert(out.end(), utf8.begin(), utf8.end());
    return out;
}

// Cuts a byte stream into whole messages. Reads may return part of a
// message or several at once, so bytes are buffered until a message is
// complete. A message's size is the larger of 4 + its length field and the
// size its type implies, because clients may leave the length field at 0
// and a long Text wraps it.
//
// A message longer than `maxSize` cannot be legitimate. Its bytes are
// skipped, exactly as many as it announced and counted across chunks, so
// that nothing of its body is ever taken for a message of its own and the
// message after it still arrives. Only the count is kept, never the bytes:
// the buffer never holds more than `maxSize` plus one chunk.
class Framer
{
public:
    explicit Framer(std::size_t maxSize = MaxIncomingSize) : m_maxSize(maxSize) {}

    // Adds one chunk; returns the messages it completed, in order.
    std::vector<Bytes> feed(const std::uint8_t *data, std::size_t size)
    {
        std::vector<Bytes> messages;
        const std::size_t skipped = m_skipping < size ? std::size_t(m_skipping) : size;
        m_skipping -= skipped;
        if (size == skipped)
            return messages;
        m_buffer.insert(m_buffer.end(), data + skipped, data + size);
        std::size_t start = 0;
        for (;;) {
            const std::size_t available = m_buffer.size() - start;
            const std::uint64_t needed = messageSize(m_buffer.data() + start, available);
            if (needed == 0)
                break; // the header (or Text's byte count) is still incomplete
            if (needed > m_maxSize) {
                ++m_discarded;
                if (available < needed) {
                    m_skipping = needed - available;
                    start = m_buffer.size();
                    break;
                }
                start += std::size_t(needed);
                continue;
            }
            if (available < needed)
                break;
            messages.emplace_back(m_buffer.begin() + std::ptrdiff_t(start),
                                  m_buffer.begin() + std::ptrdiff_t(start + needed));
            start += std::size_t(needed);
        }
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(start));
        return messages;
    }

    std::size_t buffered() const { return m_buffer.size(); }
    // Bytes of an oversize message still to be skipped.
    std::uint64_t skipping() const { return m_skipping; }
    // How many oversize messages were met; for diagnostics and tests.
    std::size_t discarded() const { return m_discarded; }
    void clear()
    {
        m_buffer.clear();
        m_skipping = 0;
    }

    // The size of the message starting at `data`, or 0 while too few bytes
    // are there to tell. 64 bits wide so that a hostile byte count cannot
    // wrap it on a 32-bit build.
    static std::uint64_t messageSize(const std::uint8_t *data, std::size_t available)
    {
        if (available < HeaderSize)
            return 0;
        const std::uint64_t declared = HeaderSize + readU16(data + 2);
        std::uint64_t implied = HeaderSize;
        switch (data[0]) {
        case Announce:
        case TextInputEvent:
        case UnicodeCharacter:
            implied = 8;
            break;
        case TextInputRect:
            implied = 20;
            break;
        case Text:
            if (available < 8)
                return 0;
            implied = 8 + std::uint64_t(readU32(data + 4));
            break;
        default:
            break;
        }
        return declared > implied ? declared : implied;
    }

private:
    Bytes m_buffer;
    std::size_t m_maxSize;
    std::uint64_t m_skipping = 0;
    std::size_t m_discarded = 0;
};

} // namespace ChannelMessage

#endif // NOLU_CHANNELMESSAGES_H

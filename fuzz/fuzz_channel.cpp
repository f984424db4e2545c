// Feeds arbitrary client byte streams, cut into arbitrary reads, to the
// window information channel: once to the framer alone and once through the
// channel's own reader and dispatcher over a scripted system.
//
// The first input byte chooses how the rest is cut into reads; the rest is
// the stream. Both must agree with a reading of the message table written
// here on its own, over the whole stream at once:
//   - the framer hands out exactly the messages of that reading, in order,
//     and never buffers more than its limit plus one read;
//   - the channel emits one signal per request, character and text of that
//     reading, in order, and is connected exactly when an Acknowledge came.
#include "channelmessages.h"
#include "fakechannelsystem.h"
#include "manualclock.h"
#include "windowinformationchannel.h"

#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bytes = ChannelMessage::Bytes;

// The table as a client may send it: type, size implied by the type
// (0: the length field alone), and for Text the byte count at offset 4.
struct Reading
{
    std::vector<Bytes> messages; // every message short enough to be read
    int acknowledges = 0;
    int requests = 0;
    std::vector<std::uint32_t> characters;
    std::vector<Bytes> texts;
};

std::uint64_t little(const std::uint8_t *at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

Reading readTable(const std::uint8_t *data, std::size_t size)
{
    constexpr std::uint64_t Limit = 1024;
    Reading out;
    std::uint64_t at = 0;
    while (size - at >= 4) {
        const std::uint8_t type = data[at];
        std::uint64_t length = 4 + little(data + at + 2, 2);
        std::uint64_t fixed = 4;
        if (type == 1 || type == 3 || type == 7)
            fixed = 8;
        else if (type == 4)
            fixed = 20;
        else if (type == 6) {
            if (size - at < 8)
                break;
            fixed = 8 + little(data + at + 4, 4);
        }
        if (fixed > length)
            length = fixed;
        if (length > Limit) {
            at += length; // skipped whole, even past the end
            if (at >= size)
                break;
            continue;
        }
        if (size - at < length)
            break;
        const Bytes message(data + at, data + at + length);
        out.messages.push_back(message);
        switch (type) {
        case 2: ++out.acknowledges; break;
        case 5: ++out.requests; break;
        case 6: out.texts.emplace_back(message.begin() + 8, message.end()); break;
        case 7: out.characters.push_back(std::uint32_t(little(message.data() + 4, 4))); break;
        default: break;
        }
        at += length;
    }
    return out;
}

std::vector<Bytes> cut(std::uint8_t seed, const std::uint8_t *data, std::size_t size)
{
    // A few widths from tiny to over one read, chosen per chunk by a small
    // generator so that one input covers many cuts.
    static const std::size_t widths[] = {1, 2, 3, 4, 5, 7, 8, 13, 64, 1023, 1024, 1025, 4096};
    std::uint32_t state = seed * 2654435761u + 1;
    std::vector<Bytes> chunks;
    for (std::size_t at = 0; at < size;) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        std::size_t width = widths[state % (sizeof widths / sizeof *widths)];
        if (seed & 1)
            width = 1 + state % 9; // some inputs only ever trickle
        if (width > size - at)
            width = size - at;
        chunks.emplace_back(data + at, data + at + width);
        at += width;
    }
    return chunks;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void checkFramer(const std::vector<Bytes> &chunks, const Reading &expected)
{
    ChannelMessage::Framer framer;
    std::vector<Bytes> got;
    for (const Bytes &chunk : chunks) {
        for (Bytes &message : framer.feed(chunk.data(), chunk.size()))
            got.push_back(std::move(message));
        require(framer.buffered() <= ChannelMessage::MaxIncomingSize + chunk.size());
    }
    require(got == expected.messages);
}

void checkChannel(const std::vector<Bytes> &chunks, const Reading &expected)
{
    auto system = std::make_shared<FakeChannelSystem>();
    system->clientProtocol = 2; // a remote session: the channel opens at once
    system->readWaitMs = 1;
    int requests = 0;
    std::vector<std::uint32_t> characters;
    std::vector<Bytes> texts;
    {
        // A clock that stands still: a slow input must not look like a
        // client that went away. The client's answers are what is checked
        // here, not their timing.
        Rdp::WindowInformationChannel channel(system, std::make_shared<ManualClock>());
        // Direct connections: the signals arrive in the reader thread, in
        // the order it emitted them, and only it touches these.
        QObject::connect(&channel, &Rdp::WindowInformationChannel::requestText, [&] { ++requests; });
        QObject::connect(&channel, &Rdp::WindowInformationChannel::unicodeCharacter,
                         [&](uint value) { characters.push_back(value); });
        QObject::connect(&channel, &Rdp::WindowInformationChannel::setText, [&](const QString &text) {
            const QByteArray utf8 = text.toUtf8();
            texts.emplace_back(utf8.begin(), utf8.end());
        });
        channel.setup(0x42);
        // The open runs in the reader thread and reports back through the
        // event loop.
        for (int turn = 0; channel.state() != Rdp::WindowInformationChannel::Connecting; ++turn) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            require(turn < 100000 && channel.state() != Rdp::WindowInformationChannel::Error);
        }
        for (const Bytes &chunk : chunks)
            system->push(1, chunk);
        // The reader waits while the GUI thread has not taken its requests,
        // so events are handled while it works.
        for (int turn = 0; !system->waitUntilConsumed(1, 1); ++turn) {
            QCoreApplication::processEvents();
            require(turn < 100000);
        }
        QCoreApplication::processEvents();
        require(channel.state()
                == (expected.acknowledges > 0 ? Rdp::WindowInformationChannel::Connected
                                              : Rdp::WindowInformationChannel::Connecting));
    }
    QCoreApplication::processEvents();
    require(requests == expected.requests);
    require(characters == expected.characters);
    // Texts went through UTF-16; compare them the same way.
    require(texts.size() == expected.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const QByteArray sent(reinterpret_cast<const char *>(expected.texts[i].data()),
                              qsizetype(expected.texts[i].size()));
        const QByteArray again = QString::fromUtf8(sent).toUtf8();
        require(texts[i] == Bytes(again.begin(), again.end()));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    Rdp::WindowInformationChannel::registerMetaType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t seed = data[0];
    ++data;
    --size;
    const Reading expected = readTable(data, size);
    const std::vector<Bytes> chunks = cut(seed, data, size);
    checkFramer(chunks, expected);
    checkChannel(chunks, expected);
    return 0;
}

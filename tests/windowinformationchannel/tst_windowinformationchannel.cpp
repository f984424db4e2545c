// The channel's messages, stream framing, state machine and reader, driven
// through a scripted system.
#include "channelmessages.h"
#include "fakechannelsystem.h"
#include "manualclock.h"
#include "windowinformationchannel.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <thread>

using Rdp::WindowInformationChannel;
using State = WindowInformationChannel::State;
using Bytes = ChannelMessage::Bytes;

// Lets Bytes travel inside QVariant, which QTest data columns, QFETCH and QSignalSpy need in order
// to carry it.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Turns hex test vectors into Bytes, two digits per byte in the order written; for example
// "02000000" gives the four bytes 02 00 00 00.
Bytes hex(const char *text)
{
    // QByteArray is only a go-between here; the bytes are copied into the std::vector that
    // ChannelMessage works with.
    const QByteArray raw = QByteArray::fromHex(text);
    return Bytes(raw.begin(), raw.end());
}

// Each spy entry is the argument list of one emission, and its first argument is the new state, so
// the result lists the states in the order they were reported.
QList<State> states(const QSignalSpy &spy)
{
    QList<State> out;
    for (const QList<QVariant> &call : spy)
        out << call.at(0).value<State>();
    return out;
}

// Returns -1 when the entry is absent. Order checks written as indexOf(later) > indexOf(earlier)
// therefore fail when the later entry is missing.
std::ptrdiff_t indexOf(const std::vector<std::string> &log, const std::string &entry)
{
    const auto found = std::find(log.begin(), log.end(), entry);
    // The difference of two vector iterators gives the entry's position from the start of the log.
    return found == log.end() ? -1 : found - log.begin();
}

// Records the thread every signal of a channel arrives in.
struct Recorder
{
    // The spies are initialized in the order the members are declared. Each spy starts recording
    // at construction, so only emissions after the Recorder is built are counted; tests create it
    // after the steps they do not want to see.
    explicit Recorder(WindowInformationChannel &channel)
        : stateChanged(&channel, &WindowInformationChannel::stateChanged),
          connected(&channel, &WindowInformationChannel::connected),
          disconnected(&channel, &WindowInformationChannel::disconnected),
          requestText(&channel, &WindowInformationChannel::requestText),
          setText(&channel, &WindowInformationChannel::setText),
          unicodeCharacter(&channel, &WindowInformationChannel::unicodeCharacter)
    {
        // The lambda has the channel as its context object, so it is disconnected when the channel
        // is destroyed. It stores the thread it ran in, which acknowledgeConnectsInTheGuiThread
        // compares with the test's own thread.
        QObject::connect(&channel, &WindowInformationChannel::connected, &channel,
                         [this] { connectedThread = QThread::currentThread(); });
    }

    // QSignalSpy connects directly, so each one records at the moment of emission, in whichever
    // thread emits.
    QSignalSpy stateChanged, connected, disconnected, requestText, setText, unicodeCharacter;
    // Stays null until connected has been emitted at least once.
    QThread *connectedThread = nullptr;
};

// Announce47 and Announce0 equal what ChannelMessage::announce(47) and announce(0) produce, as the
// encode rows check. The first opens and keeps up the handshake, and the second is written before
// a channel is closed. The client sends AcknowledgeMessage, which moves Connecting to Connected.
const Bytes Announce47 = hex("010004002f000000");
const Bytes Announce0 = hex("0100040000000000");
const Bytes AcknowledgeMessage = hex("02000000");

} // namespace

// Drives WindowInformationChannel through FakeChannelSystem. The fake scripts registration,
// session queries, opens, reads and writes, and logs each call. ManualClock moves time only when a
// test advances it, so the channel's timed behaviour can be stepped exactly.
class tst_WindowInformationChannel : public QObject
{
    Q_OBJECT

private:
    // A channel set up in a remote session with its channel 1 open and
    // announced. The open runs in the reader, so this waits for it.
    std::unique_ptr<WindowInformationChannel> remoteChannel(
        const std::shared_ptr<FakeChannelSystem> &system,
        const std::shared_ptr<ManualClock> &clock = nullptr)
    {
        // Protocol 2 makes the session remote; the console row of setup_data uses 0 and ends Idle
        // without announcing.
        system->clientProtocol = 2;
        auto channel = std::make_unique<WindowInformationChannel>(system, clock);
        // 0x42 is 66, the number that shows up as "unregister 66" in the fake's log when the
        // channel is destroyed.
        channel->setup(0x42);
        // QTRY_VERIFY and the other QTest macros return from the enclosing function on failure, so
        // they need a void function. The lambda supplies one inside this function, which returns a
        // pointer.
        [&] {
            QTRY_VERIFY(channel->state() == WindowInformationChannel::Connecting
                        || channel->state() == WindowInformationChannel::Connected);
        }();
        // A failure inside the lambda only ends the lambda. The channel is still returned, and the
        // test's own later checks then fail.
        return channel;
    }

    // A remote channel whose client answers every Announce at once, on a
    // clock the test moves; connected.
    std::unique_ptr<WindowInformationChannel> answeredChannel(const std::shared_ptr<FakeChannelSystem> &system,
                                                              const std::shared_ptr<ManualClock> &clock)
    {
        // Fake reads wait only 2 ms, so the reader comes round often enough for answers pushed
        // during an elapse step to be read within that step.
        system->readWaitMs = 2;
        // From here on the fake replies to every Announce with an Acknowledge, so keep-alives are
        // answered until a test clears this flag.
        system->answerAnnounces = true;
        auto channel = remoteChannel(system, clock);
        // Blocks until the first Announce has been answered. Callers therefore start from
        // Connected, with exactly one Announce written on channel 1.
        [&] { QTRY_COMPARE(channel->state(), WindowInformationChannel::Connected); }();
        return channel;
    }

    // Moves the clock in steps, and lets the channel's timers and its
    // reader take each step before the next, as real time would: what the
    // client answered in a step arrives within it.
    // An open runs in the reader thread, in real time, so it is waited for
    // too.
    static void elapse(const WindowInformationChannel &channel, ManualClock &clock,
                       FakeChannelSystem &system, int ms, int stepMs = 500)
    {
        // The last step is shortened to the remainder. For example, ms = 1200 with stepMs = 500
        // advances 500, 500 and then 200.
        for (int done = 0; done < ms; done += stepMs) {
            clock.advance(std::min(stepMs, ms - done));
            QCoreApplication::processEvents();
            // Waits out an open in progress in the reader thread. While the channel runs, a state
            // other than Connecting or Connected means the open has not finished yet.
            QTRY_VERIFY(!channel.isRunning() || channel.state() == WindowInformationChannel::Connecting
                        || channel.state() == WindowInformationChannel::Connected);
            // Only the newest handle is waited on. What was pushed to it in this step is read
            // before the next step moves the clock.
            if (system.isOpen(system.lastOpened()))
                system.waitUntilConsumed(system.lastOpened(), 1000);
            // A second pass delivers the events the reader queued to the GUI thread while it
            // consumed those bytes.
            QCoreApplication::processEvents();
        }
    }

    // Handle 1 is the first channel opened. After a reopen the tests pass 2 or 3, the number the
    // fake gave the next open.
    void acknowledge(WindowInformationChannel &channel, FakeChannelSystem &system,
                     Rdp::ChannelHandle handle = 1)
    {
        system.push(handle, AcknowledgeMessage);
        QTRY_COMPARE(channel.state(), WindowInformationChannel::Connected);
    }

private Q_SLOTS:
    // Registers State so that it can pass through queued signals and QVariant, which the spies and
    // the fake's threads rely on.
    void initTestCase() { WindowInformationChannel::registerMetaType(); }

    // The registration must be findable by the bare name "State", not only by its name qualified
    // with the class.
    void stateIsRegisteredByItsShortName()
    {
        const QMetaType type = QMetaType::fromName("State");
        QVERIFY(type.isValid());
        QCOMPARE(type.id(), qMetaTypeId<State>());
    }

    // The rows show the layout: a 16-bit type, a 16-bit length of everything after the first four
    // bytes, then the body, all little-endian. For example, text("abc") is type 06 00, length 07
    // 00 (a 4-byte count plus 3 bytes), count 03 00 00 00, and then the bytes 61 62 63.
    void encode_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("announce opened") << ChannelMessage::announce(47) << Announce47;
        QTest::newRow("announce closing") << ChannelMessage::announce(0) << Announce0;
        QTest::newRow("text input") << ChannelMessage::textInputEvent(true) << hex("0300040001000000");
        QTest::newRow("other input") << ChannelMessage::textInputEvent(false) << hex("0300040000000000");
        // Each coordinate is a 32-bit little-endian value, so -2 appears as fe ff ff ff and
        // 0x7fffffff as ff ff ff 7f. The length 0x10 covers the four of them.
        QTest::newRow("rect") << ChannelMessage::textInputRect(-2, 3, 0x100, 0x7fffffff)
                              << hex("04001000feffffff0300000000010000ffffff7f");
        QTest::newRow("text abc") << ChannelMessage::text("abc") << hex("0600070003000000616263");
        // An empty text still carries its 4-byte count, so its length field is 4 and the message
        // is 8 bytes.
        QTest::newRow("empty text") << ChannelMessage::text("") << hex("0600040000000000");
    }

    void encode()
    {
        QFETCH(Bytes, message);
        QFETCH(Bytes, expected);
        QCOMPARE(message, expected);
    }

    // A UnicodeCharacter value: a code point, or a key stroke by scan code.
    void keyStroke_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<bool>("stroke");
        QTest::addColumn<int>("scanCode");
        QTest::addColumn<bool>("released");
        QTest::addColumn<bool>("extended");
        // The rows show the bit layout. 0x80000000 marks a key stroke, the low seven bits hold the
        // scan code, 0x80 means released and 0x100 means extended. For example, 0x8000019D is scan
        // code 0x1D released on an extended key.
        QTest::newRow("press") << 0x8000001Eu << true << 0x1E << false << false;
        QTest::newRow("release") << 0x8000009Eu << true << 0x1E << true << false;
        QTest::newRow("extended press") << 0x8000011Du << true << 0x1D << false << true;
        QTest::newRow("extended release") << 0x8000019Du << true << 0x1D << true << true;
        QTest::newRow("scan code 0") << 0x80000000u << true << 0 << false << false;
        QTest::newRow("highest scan code") << 0x8000007Fu << true << 0x7F << false << false;
        // Values without the top bit are code points, including those above 0xFFFF, such as
        // 0x1F600.
        QTest::newRow("code point A") << 0x41u << false << 0 << false << false;
        QTest::newRow("code point outside the BMP") << 0x1F600u << false << 0 << false << false;
    }

    void keyStroke()
    {
        QFETCH(uint, value);
        QFETCH(bool, stroke);
        QFETCH(int, scanCode);
        QFETCH(bool, released);
        QFETCH(bool, extended);
        QCOMPARE(ChannelMessage::isKeyStroke(value), stroke);
        // Code points have no stroke fields to decode, so such a row ends after the isKeyStroke
        // check.
        if (!stroke)
            return;
        const ChannelMessage::KeyStroke decoded = ChannelMessage::decodeKeyStroke(value);
        QCOMPARE(int(decoded.scanCode), scanCode);
        QCOMPARE(decoded.released, released);
        QCOMPARE(decoded.extended, extended);
        // Encoding the decoded fields must give back the same value, so the two functions are
        // exact inverses over these rows.
        QCOMPARE(ChannelMessage::encodeKeyStroke({std::uint8_t(scanCode), released, extended}), value);
    }

    void frame_data()
    {
        QTest::addColumn<QList<Bytes>>("chunks");
        QTest::addColumn<QList<Bytes>>("expected");
        QTest::addColumn<int>("discarded");
        // For a row that ends partway through a message, this is the bytes held for an unfinished
        // message plus the bytes of an oversize message not yet skipped.
        QTest::addColumn<qint64>("unfinished"); // bytes buffered or still to skip at the end
        // The pairs differ only in the length field. With length 0 the framer sizes the message by
        // its type: 8 bytes for a character, and 8 plus the count for a text. The filled forms
        // state 4 and 6, which give the same sizes.
        const Bytes unicodeZeroLength = hex("070000003a260000");
        const Bytes unicodeFilled = hex("070004003a260000");
        const Bytes textZeroLength = hex("0600000002000000c3a9");
        const Bytes textFilled = hex("0600060002000000c3a9");
        QTest::newRow("one whole") << QList<Bytes>{unicodeZeroLength} << QList<Bytes>{unicodeZeroLength} << 0 << qint64(0);
        QTest::newRow("two in one chunk, length filled")
            << QList<Bytes>{hex("070004003a2600000600060002000000c3a9")}
            << QList<Bytes>{unicodeFilled, textFilled} << 0 << qint64(0);
        QTest::newRow("two in one chunk, length 0")
            << QList<Bytes>{hex("070000003a2600000600000002000000c3a9")}
            << QList<Bytes>{unicodeZeroLength, textZeroLength} << 0 << qint64(0);
        // The header is cut after two bytes and the count after two more. The framer must keep
        // these partial bytes across the feeds.
        QTest::newRow("split inside the header") << QList<Bytes>{hex("0600"), hex("00000200"), hex("0000c3a9")}
                                                 << QList<Bytes>{textZeroLength} << 0 << qint64(0);
        QTest::newRow("split inside the text, with the next one")
            << QList<Bytes>{hex("0600060002000000c3"), hex("a902000000")}
            << QList<Bytes>{textFilled, AcknowledgeMessage} << 0 << qint64(0);
        // A nonzero length field wins over the type's size. This character message takes 4 + 6 =
        // 10 bytes, including the trailing ff ff.
        QTest::newRow("length field longer than the type") << QList<Bytes>{hex("0700060041000000ffff")}
                                                           << QList<Bytes>{hex("0700060041000000ffff")} << 0 << qint64(0);
        // An unknown type 9 with length 2 takes 4 + 2 bytes, so the following 05000000 is a
        // message of its own.
        QTest::newRow("unknown type sized by its length") << QList<Bytes>{hex("09000200aabb05000000")}
                                                          << QList<Bytes>{hex("09000200aabb"), hex("05000000")}
                                                          << 0 << qint64(0);
        // 1016 characters make 8 + 1016 = 1024 bytes. The row shows that this size still passes.
        QTest::newRow("largest text") << QList<Bytes>{ChannelMessage::text(std::string(1016, 'x'))}
                                      << QList<Bytes>{ChannelMessage::text(std::string(1016, 'x'))} << 0 << qint64(0);
        // The text's 8-byte header and its first body byte, 9 bytes in all, stay buffered when the
        // stream ends, which gives unfinished = 9.
        QTest::newRow("text cut off by the end of the stream")
            << QList<Bytes>{unicodeZeroLength, hex("0600000002000000c3")} << QList<Bytes>{unicodeZeroLength}
            << 0 << qint64(9);

        // An oversize message is skipped whole, however its bytes arrive, so
        // nothing of its body is read as a message and what follows arrives.
        const Bytes typedPwn = ChannelMessage::text("PWN");
        // Length field 0, so the framer sizes the text by the count at bytes 4 to 7.
        Bytes oversizeText = hex("0600000000000000");
        // The padding leaves exactly the 11 bytes of text("PWN") (8 + 3) free at the end, so the
        // whole message is 1100 bytes.
        oversizeText.resize(1100 - typedPwn.size(), 'x');
        oversizeText.insert(oversizeText.end(), typedPwn.begin(), typedPwn.end());
        // Writes the low two bytes of the little-endian count: 1100 - 8 = 1092 = 0x444, giving
        // bytes 0x44 and 0x04. The higher two count bytes stay zero.
        oversizeText[4] = std::uint8_t(1100 - 8);
        oversizeText[5] = std::uint8_t((1100 - 8) >> 8);
        QTest::newRow("1100-byte text with a text inside its body")
            << QList<Bytes>{oversizeText, AcknowledgeMessage} << QList<Bytes>{AcknowledgeMessage} << 1 << qint64(0);
        const Bytes q = ChannelMessage::unicodeCharacter('Q');
        // Length 0xffff means 4 + 65535 bytes. The body is filled with copies of a complete 'Q'
        // character message, each 8 bytes.
        Bytes longCharacter = hex("0700ffff");
        while (longCharacter.size() < 4 + 0xFFFF)
            longCharacter.insert(longCharacter.end(), q.begin(), q.end());
        // 65539 is not a multiple of 8, so this trims the last copy to its first bytes. The
        // message's exact end then falls inside a character.
        longCharacter.resize(4 + 0xFFFF);
        QTest::newRow("character announcing 65535 bytes, full of characters")
            << QList<Bytes>{longCharacter, ChannelMessage::unicodeCharacter('R')}
            << QList<Bytes>{ChannelMessage::unicodeCharacter('R')} << 1 << qint64(0);
        // Length 0x0400 gives a 1024-byte body, 1028 bytes in all, filled with 0x02 bytes.
        Bytes unknownLong = hex("09000004");
        unknownLong.resize(4 + 0x400, 0x02);
        QTest::newRow("unknown type one byte too long")
            << QList<Bytes>{unknownLong, AcknowledgeMessage} << QList<Bytes>{AcknowledgeMessage} << 1 << qint64(0);
        // The count 0x3f9 is 1017, one more than the 1016 of the largest text row, so the message
        // has 8 + 1017 = 1025 bytes.
        Bytes textCountedLong = hex("06000000f9030000");
        textCountedLong.resize(8 + 0x3f9, 0x05);
        QTest::newRow("text counting one byte too many")
            << QList<Bytes>{textCountedLong, AcknowledgeMessage} << QList<Bytes>{AcknowledgeMessage} << 1 << qint64(0);
        // The two discarded messages sit back to back. The skip of the first must end exactly
        // where the second begins.
        QTest::newRow("two oversize in a row")
            << QList<Bytes>{unknownLong, textCountedLong, q} << QList<Bytes>{q} << 2 << qint64(0);
        // 700 of the 1028 bytes arrive, so 1028 - 700 = 328 bytes are still to be skipped when the
        // stream ends.
        QTest::newRow("oversize cut off by the end of the stream")
            << QList<Bytes>{q, Bytes(unknownLong.begin(), unknownLong.begin() + 700)} << QList<Bytes>{q} << 1
            << qint64(unknownLong.size() - 700);
        // Four gigabytes are counted, not buffered; the channel stays mute
        // until they have passed.
        QTest::newRow("huge byte count") << QList<Bytes>{hex("06000000ffffffff"), unicodeZeroLength}
                                         << QList<Bytes>{} << 1 << qint64(0xFFFFFFFFLL - 8);
    }

    // Every stream gives the same messages however it is cut into reads.
    void frame()
    {
        QFETCH(QList<Bytes>, chunks);
        QFETCH(QList<Bytes>, expected);
        QFETCH(int, discarded);
        QFETCH(qint64, unfinished);
        Bytes stream;
        for (const Bytes &chunk : chunks)
            stream.insert(stream.end(), chunk.begin(), chunk.end());

        // Width 0 replays the chunks as the row gives them, and stream.size() feeds the stream in
        // one piece. 1, 3 and 7 cut through headers at every offset, and 1023 and 1024 cut close
        // to the oversize boundary.
        const std::vector<std::size_t> widths{0, stream.size(), 1, 3, 7, 1023, 1024};
        for (const std::size_t width : widths) {
            // Each width gets a fresh framer, so no bytes or discard counts carry over from the
            // previous width.
            ChannelMessage::Framer framer;
            QList<Bytes> got;
            auto feed = [&](const std::uint8_t *data, std::size_t size) {
                // feed returns the messages completed by these bytes. A message may be completed
                // by a later call than the one that started it.
                for (Bytes &message : framer.feed(data, size))
                    got << message;
                // The buffer never holds more than the largest accepted message plus the current
                // feed. Oversize messages are therefore skipped, not collected.
                QVERIFY(framer.buffered() <= ChannelMessage::MaxIncomingSize + size);
            };
            if (width == 0) { // the chunks as the row gives them
                for (const Bytes &chunk : chunks)
                    feed(chunk.data(), chunk.size());
            } else {
                for (std::size_t at = 0; at < stream.size(); at += width)
                    feed(stream.data() + at, std::min(width, stream.size() - at));
            }
            // The width goes into the message, so a failure tells which way of cutting the stream
            // broke framing.
            QVERIFY2(got == expected, qPrintable(QStringLiteral("chunks of %1").arg(width)));
            QCOMPARE(framer.discarded(), std::size_t(discarded));
            // In the huge row, the count 0xFFFFFFFF with length 0 announces that many body bytes.
            // The 8 bytes of the following character message are swallowed by the skip, which
            // leaves 0xFFFFFFFF - 8 bytes to go.
            QCOMPARE(framer.buffered() + framer.skipping(), std::uint64_t(unfinished));
        }
    }

    void setup_data()
    {
        QTest::addColumn<bool>("registers");
        QTest::addColumn<bool>("queries");
        // The values match WTS_CONNECTSTATE_CLASS: 0 is active, 3 is shadow and 4 is disconnected.
        QTest::addColumn<uint>("connectState");
        // The values match WTS_PROTOCOL_TYPE, where 0 is the console and 2 is RDP. -1 makes the
        // protocol query fail.
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QList<State>>("changes");
        QTest::addColumn<bool>("announced");
        using W = WindowInformationChannel;
        QTest::newRow("console") << true << true << 0u << 0 << true << true
                                 << QList<State>{W::Idle} << false;
        QTest::newRow("remote, active") << true << true << 0u << 2 << true << true
                                        << QList<State>{W::Idle, W::Connecting} << true;
        QTest::newRow("remote, shadow") << true << true << 3u << 2 << true << true
                                        << QList<State>{W::Idle, W::Connecting} << true;
        QTest::newRow("remote, disconnected") << true << true << 4u << 2 << true << true
                                              << QList<State>{W::Idle} << false;
        QTest::newRow("protocol unknown counts as remote") << true << true << 1u << -1 << true << true
                                                           << QList<State>{W::Idle, W::Connecting} << true;
        // When registration fails, the only state reported is Error, without Idle first, and setup
        // returns false.
        QTest::newRow("registration fails") << false << true << 0u << 2 << true << false
                                            << QList<State>{W::Error} << false;
        QTest::newRow("query fails") << true << false << 0u << 2 << true << false
                                     << QList<State>{W::Idle, W::Error} << false;
        // setup still returns true because the open runs later in the reader. Its failure arrives
        // afterwards as a change to Error.
        QTest::newRow("open fails") << true << true << 0u << 2 << false << true
                                    << QList<State>{W::Idle, W::Error} << false;
    }

    void setup()
    {
        QFETCH(bool, registers);
        QFETCH(bool, queries);
        QFETCH(uint, connectState);
        QFETCH(int, protocol);
        QFETCH(bool, opens);
        QFETCH(bool, result);
        QFETCH(QList<State>, changes);
        QFETCH(bool, announced);

        auto system = std::make_shared<FakeChannelSystem>();
        system->registerSucceeds = registers;
        system->connectStateQuerySucceeds = queries;
        system->connectState = connectState;
        // Protocol -1 makes the query fail and leaves clientProtocol at 0.
        system->protocolQuerySucceeds = protocol >= 0;
        system->clientProtocol = std::uint16_t(std::max(protocol, 0));
        system->openSucceeds = opens;
        WindowInformationChannel channel(system);
        Recorder recorder(channel);

        QCOMPARE(channel.setup(0x42), result);
        // The open completes in the reader and is reported through the event queue.
        QTRY_COMPARE(states(recorder.stateChanged), changes);
        // The current state is the last one reported, so no change is pending unreported.
        QCOMPARE(channel.state(), changes.last());
        // The channel keeps running only in the rows that announced. Those are the rows where a
        // remote, connected session had its channel opened.
        QTRY_COMPARE(channel.isRunning(), announced);
        // The Announce goes to handle 1, the first open. Channels that never opened get no writes
        // on it.
        QCOMPARE(system->writes(1), announced ? std::vector<Bytes>{Announce47} : std::vector<Bytes>{});

        // Accepted once only, whatever the first outcome.
        recorder.stateChanged.clear();
        // 0x43 is 67. The log must have no "register 67", so the refused call never reached the
        // system.
        QVERIFY(!channel.setup(0x43));
        QCOMPARE(recorder.stateChanged.count(), 0);
        QCOMPARE(indexOf(system->log(), "register 67"), std::ptrdiff_t(-1));
    }

    void remoteConnectAfterConsoleStart()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        WindowInformationChannel channel(system);
        // With the fake's defaults, setup succeeds but the channel does not run; the session is
        // treated as the console.
        QVERIFY(channel.setup(0x42));
        QVERIFY(!channel.isRunning());

        // The channel starts on a remote connect that comes after a console start, without another
        // setup.
        channel.onWmWtsSessionChange(Rdp::RemoteConnectEvent, 7);
        QTRY_COMPARE(channel.state(), WindowInformationChannel::Connecting);
        QCOMPARE(system->writes(1), std::vector<Bytes>{Announce47});
        // The open, which may wait on the channel server, ran off the GUI thread.
        QCOMPARE(system->openThreads().size(), std::size_t(1));
        // The open must not run on the test's thread, which stands in for the GUI thread.
        QVERIFY(system->openThreads().front() != std::this_thread::get_id());

        // Session events other than connect and disconnect change nothing.
        channel.onWmWtsSessionChange(5, 7);
        QCOMPARE(channel.state(), WindowInformationChannel::Connecting);
        QCOMPARE(system->writes(1).size(), std::size_t(1));
    }

    void acknowledgeConnectsInTheGuiThread()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        Recorder recorder(*channel);

        acknowledge(*channel, *system);
        QCOMPARE(states(recorder.stateChanged), QList<State>{WindowInformationChannel::Connected});
        QCOMPARE(recorder.connected.count(), 1);
        QCOMPARE(recorder.connectedThread, QThread::currentThread());

        // A second Acknowledge, and a remote connect while Connected, keep
        // the state; the connect repeats the Announce.
        system->push(1, AcknowledgeMessage);
        // Makes sure the reader has read the second Acknowledge before the counts are checked.
        QVERIFY(system->waitUntilConsumed(1));
        // A connect while Connected writes Announce again but reports no state change and no
        // second connected.
        channel->onWmWtsSessionChange(Rdp::RemoteConnectEvent, 0);
        QCoreApplication::processEvents();
        QCOMPARE(recorder.stateChanged.count(), 1);
        QCOMPARE(recorder.connected.count(), 1);
        QCOMPARE(channel->state(), WindowInformationChannel::Connected);
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, Announce47}));
    }

    void incoming_data()
    {
        QTest::addColumn<QList<Bytes>>("chunks");
        QTest::addColumn<QList<uint>>("characters");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<int>("requests");
        // 3a 26 00 00 is the little-endian value 0x263A. It arrives unchanged through
        // unicodeCharacter.
        QTest::newRow("unicode character") << QList<Bytes>{hex("070000003a260000")}
                                           << QList<uint>{0x263A} << QStringList() << 0;
        // The body 1e 01 00 80 reads as 0x8000011E, an extended press of scan code 0x1E. Strokes
        // are passed on as raw values, not decoded.
        QTest::newRow("scan code stroke") << QList<Bytes>{hex("070004001e010080")}
                                          << QList<uint>{0x8000011E} << QStringList() << 0;
        // The count 5 covers the five UTF-8 bytes of the four characters, and they arrive in a
        // second chunk after the header.
        QTest::newRow("text, length 0") << QList<Bytes>{hex("0600000005000000"), hex("68c3a96c6c")}
                                        << QList<uint>() << QStringList{QStringLiteral("h\u00e9ll")} << 0;
        QTest::newRow("request text") << QList<Bytes>{hex("05000000")} << QList<uint>() << QStringList() << 1;
        // One chunk holds a text request, the character 0x41 and a text with length 5 and count 1.
        // All three come out of a single read.
        QTest::newRow("three at once")
            << QList<Bytes>{hex("05000000070000004100000006000500010000007a")}
            << QList<uint>{0x41} << QStringList{QStringLiteral("z")} << 1;
        // Types 9 and 3 produce no signal. Type 3 is what the program itself sends, as the encode
        // rows show.
        QTest::newRow("type 9") << QList<Bytes>{hex("0900040001000000")} << QList<uint>() << QStringList() << 0;
        QTest::newRow("type 3") << QList<Bytes>{hex("0300040001000000")} << QList<uint>() << QStringList() << 0;
        // The body of an oversize message holds characters; none of them
        // is typed, the one after it is.
        Bytes oversize = hex("0700ff03");
        // Length 0x3ff gives 4 + 1023 = 1027 bytes, filled with 'A' character messages and then
        // trimmed to that size.
        while (oversize.size() < 4 + 0x3ff) {
            const Bytes a = ChannelMessage::unicodeCharacter('A');
            oversize.insert(oversize.end(), a.begin(), a.end());
        }
        oversize.resize(4 + 0x3ff);
        // The header and the body of the oversize message arrive in separate chunks, so its size
        // is known before its body comes.
        QTest::newRow("oversize message, then a character")
            << QList<Bytes>{Bytes(oversize.begin(), oversize.begin() + 4),
                            Bytes(oversize.begin() + 4, oversize.end()), hex("0700000042000000")}
            << QList<uint>{0x42} << QStringList() << 0;
    }

    void incoming()
    {
        QFETCH(QList<Bytes>, chunks);
        QFETCH(QList<uint>, characters);
        QFETCH(QStringList, texts);
        QFETCH(int, requests);

        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        Recorder recorder(*channel);
        for (const Bytes &chunk : chunks)
            system->push(1, chunk);
        // The spies record at emission in the reader thread, so once every chunk has been
        // consumed, the signals have been recorded.
        QVERIFY(system->waitUntilConsumed(1));

        QList<uint> gotCharacters;
        for (const QList<QVariant> &call : recorder.unicodeCharacter)
            gotCharacters << call.at(0).toUInt();
        QStringList gotTexts;
        for (const QList<QVariant> &call : recorder.setText)
            gotTexts << call.at(0).toString();
        QCOMPARE(gotCharacters, characters);
        QCOMPARE(gotTexts, texts);
        QCOMPARE(recorder.requestText.count(), requests);
        // No Acknowledge was sent, so after any queued switches have run, the state must still be
        // Connecting.
        QCoreApplication::processEvents();
        QCOMPARE(channel->state(), WindowInformationChannel::Connecting);
    }

    void sends_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<Bytes>("expected");
        QTest::newRow("text input event") << 0 << hex("0300040001000000");
        // 0a, 14, 1d and 45 are 10, 20, 29 and 69, the corners as QRect stores them, not a width
        // and a height.
        QTest::newRow("rect as stored") << 1 << hex("040010000a000000140000001d00000045000000");
        // The euro sign takes three UTF-8 bytes, so the count is 4 and the length field is 8.
        QTest::newRow("text") << 2 << hex("060008000400000061e282ac");
    }

    void sends()
    {
        QFETCH(int, kind);
        QFETCH(Bytes, expected);
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);

        // With no channel open nothing is written.
        WindowInformationChannel closed(system);
        closed.sendTextInputEvent(false);
        closed.sendText(QStringLiteral("x"));

        if (kind == 0)
            channel->sendTextInputEvent(true);
        else if (kind == 1)
            channel->sendTextInputRect(QRect(QPoint(10, 20), QPoint(29, 69)));
        else
            channel->sendText(QStringLiteral("a\u20ac"));
        // The Announce written during setup comes first, and the message sent follows as one
        // write.
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, expected}));
        QCOMPARE(system->writes(0).size(), std::size_t(0));
    }

    void longTextIsOneWrite()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        channel->sendText(QString(70000, QLatin1Char('q')));

        const std::vector<Bytes> writes = system->writes(1);
        QCOMPARE(writes.size(), std::size_t(2));
        const Bytes &message = writes[1];
        // 70000 one-byte characters plus the 8-byte header give 70008 bytes.
        QCOMPARE(message.size(), std::size_t(70008));
        QCOMPARE(message[0], std::uint8_t(6));
        // The 16-bit length field cannot hold 70004. It keeps 70004 - 65536 = 4468, while the
        // 32-bit count at offset 4 gives the full size.
        QCOMPARE(ChannelMessage::readU16(message.data() + 2), std::uint16_t(4468));
        QCOMPARE(ChannelMessage::readU32(message.data() + 4), 70000u);
        QVERIFY(std::all_of(message.begin() + 8, message.end(), [](std::uint8_t b) { return b == 'q'; }));
        // The program's own framing of the outgoing stream finds it whole.
        ChannelMessage::Framer peer(1 << 20);
        QCOMPARE(peer.feed(message.data(), message.size()).size(), std::size_t(1));
    }

    void disconnectThenReconnect()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        // Each fake read now waits the full read time-out, so the disconnect arrives while a read
        // is blocked.
        system->readWaitMs = Rdp::ReadTimeoutMs; // a read in progress when the disconnect comes
        auto channel = remoteChannel(system);
        acknowledge(*channel, *system);
        Recorder recorder(*channel);

        channel->onWmWtsSessionChange(Rdp::RemoteDisconnectEvent, 0);
        QCOMPARE(states(recorder.stateChanged), QList<State>{WindowInformationChannel::Idle});
        QCOMPARE(recorder.disconnected.count(), 1);
        QCOMPARE(channel->state(), WindowInformationChannel::Idle);
        // On disconnect, Announce0 goes out before the channel is closed.
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, Announce0}));

        channel->onWmWtsSessionChange(Rdp::RemoteConnectEvent, 0);
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Connecting);
        // The reconnect opens a new handle, 2, rather than reusing 1.
        QCOMPARE(system->writes(2), std::vector<Bytes>{Announce47});

        const std::vector<std::string> log = system->log();
        // This is the position of the last "read-end 1", counted from the front. If it is absent,
        // the expression gives rend - rend - 1 = -1, which the next check rejects.
        const std::ptrdiff_t lastRead = log.rend() - std::find(log.rbegin(), log.rend(), "read-end 1") - 1;
        QVERIFY(lastRead >= 0);
        // The close must wait for the blocked read to end, and the new open must come after the
        // close.
        QVERIFY(indexOf(log, "close 1") > lastRead);
        QVERIFY(indexOf(log, "open 2") > indexOf(log, "close 1"));
        QVERIFY(!system->closedDuringRead());
        acknowledge(*channel, *system, 2);
    }

    void acknowledgeOfAClosedChannelIsDropped()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        system->push(1, AcknowledgeMessage);
        // The reader has read the Acknowledge, but its switch to Connected waits in the GUI
        // thread's queue.
        QVERIFY(system->waitUntilConsumed(1)); // its switch is queued, not yet run
        channel->onWmWtsSessionChange(Rdp::RemoteDisconnectEvent, 0);
        // The queued switch now runs after the disconnect. It must be dropped, because it belongs
        // to the closed channel.
        QCoreApplication::processEvents();
        QCOMPARE(channel->state(), WindowInformationChannel::Idle);
    }

    void destructionWhileConnected()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        acknowledge(*channel, *system);
        Recorder recorder(*channel);
        channel.reset();

        QCOMPARE(recorder.disconnected.count(), 1);
        // Destruction reports disconnected but no state change.
        QCOMPARE(recorder.stateChanged.count(), 0);
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, Announce0}));
        const std::vector<std::string> log = system->log();
        QVERIFY(indexOf(log, "close 1") > 0);
        // The log order is Announce0 on handle 1, then close 1, then unregistering 66, which is
        // the 0x42 given to setup.
        QVERIFY(indexOf(log, "unregister 66") > indexOf(log, "close 1"));
        QVERIFY(!system->closedDuringRead());
    }

    // A channel whose reads fail (the channel server has gone) is given up
    // and opened again, without spinning on the dead handle.
    void failedReadsReopen()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto clock = std::make_shared<ManualClock>();
        auto channel = remoteChannel(system, clock);
        acknowledge(*channel, *system);
        Recorder recorder(*channel);
        system->failReads(1);
        QTRY_COMPARE(recorder.disconnected.count(), 1);
        // After FirstRetryMs the channel opens again on handle 2 and announces there.
        elapse(*channel, *clock, *system, WindowInformationChannel::FirstRetryMs);
        QTRY_COMPARE(system->writes(2), std::vector<Bytes>{Announce47});
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, Announce0}));
        // Fewer than ten reads on the failed handle shows the reader stopped reading it rather
        // than retrying in a loop.
        QVERIFY2(system->readCalls(1) < 10, qPrintable(QString::number(system->readCalls(1))));
        QVERIFY(!system->closedDuringRead());
        acknowledge(*channel, *system, 2);
    }

    // A slow link, or a client add-in that loads late: the channel stays
    // open and says Announce again until the client answers, and then
    // takes the client's characters.
    void lateFirstAnswerConnects_data()
    {
        QTest::addColumn<int>("answerAfterMs");
        QTest::newRow("answer after 1 s") << 1000;
        QTest::newRow("answer after 5 s") << 5000;
        QTest::newRow("answer after 5.5 s") << 5500;
    }

    void lateFirstAnswerConnects()
    {
        QFETCH(int, answerAfterMs);
        auto system = std::make_shared<FakeChannelSystem>();
        system->readWaitMs = 2;
        auto clock = std::make_shared<ManualClock>();
        auto channel = remoteChannel(system, clock);
        Recorder recorder(*channel);
        QSignalSpy unanswered(channel.get(), &WindowInformationChannel::unanswered);

        elapse(*channel, *clock, *system, answerAfterMs);
        QCOMPARE(channel->state(), WindowInformationChannel::Connecting);
        QCOMPARE(recorder.stateChanged.count(), 0);
        QVERIFY(system->isOpen(1));
        QCOMPARE(system->lastOpened(), Rdp::ChannelHandle(1));
        // Said again every 3 s, not closed; the window hears once that
        // nobody answers yet.
        const std::vector<Bytes> writes = system->writes(1);
        // Announce goes out at the start and every 3 s after it. For example, 5500 ms gives 1 +
        // 5500 / 3000 = 2 writes.
        QCOMPARE(writes.size(), std::size_t(1 + answerAfterMs / 3000));
        QVERIFY(std::all_of(writes.begin(), writes.end(), [](const Bytes &w) { return w == Announce47; }));
        // unanswered fires once, and only if the first 3 s have passed without an answer.
        QCOMPARE(unanswered.count(), answerAfterMs >= 3000 ? 1 : 0);

        acknowledge(*channel, *system);
        QCOMPARE(recorder.connected.count(), 1);
        system->push(1, ChannelMessage::unicodeCharacter('k'));
        QTRY_COMPARE(recorder.unicodeCharacter.count(), 1);
        QCOMPARE(recorder.unicodeCharacter.at(0).at(0).toUInt(), uint('k'));
    }

    // A channel nobody answers for 6 s (xrdp passes nothing on a channel
    // opened as the client left) is replaced, quietly: no Announce 0, the
    // state stays Connecting, and a client answering on the fresh one
    // connects.
    void unansweredChannelIsReplaced()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        system->readWaitMs = 2;
        auto clock = std::make_shared<ManualClock>();
        auto channel = remoteChannel(system, clock);
        Recorder recorder(*channel);
        // At 5.5 s the first channel is still open. The next 500 ms reach 6 s, where it is
        // replaced.
        elapse(*channel, *clock, *system, 5500);
        QVERIFY(system->isOpen(1));
        elapse(*channel, *clock, *system, 500);
        QTRY_COMPARE(system->writes(2), std::vector<Bytes>{Announce47});
        // Channel 1 heard only the Announces at 0 and 3 s, with no Announce0 before its close.
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, Announce47}));
        QVERIFY(!system->isOpen(1));
        QCOMPARE(recorder.stateChanged.count(), 0);
        elapse(*channel, *clock, *system, 6000);
        // The replacement is replaced in turn after another 6 s without an answer, so handle 3
        // announces.
        QTRY_COMPARE(system->writes(3), std::vector<Bytes>{Announce47});

        acknowledge(*channel, *system, 3);
        QCOMPARE(recorder.connected.count(), 1);
        QVERIFY(!system->closedDuringRead());
    }

    // While Connected, a keep-alive goes out every 3 s. The client counts
    // as gone only after 15 s without an answer, five keep-alives in a
    // row; an answer in time, however late, keeps it.
    void silenceWhileConnected_data()
    {
        QTest::addColumn<int>("silentMs");
        QTest::addColumn<bool>("kept");
        QTest::newRow("answers after a 10 s stall") << 10000 << true;
        QTest::newRow("answers after a 14.5 s stall") << 14500 << true;
        QTest::newRow("silent for 15 s") << 15000 << false;
    }

    void silenceWhileConnected()
    {
        QFETCH(int, silentMs);
        QFETCH(bool, kept);
        auto system = std::make_shared<FakeChannelSystem>();
        auto clock = std::make_shared<ManualClock>();
        auto channel = answeredChannel(system, clock);
        // An answering client keeps the channel for as long as it answers.
        elapse(*channel, *clock, *system, 60000);
        QCOMPARE(channel->state(), WindowInformationChannel::Connected);
        // Over 60 s the answered keep-alives add 60000 / 3000 = 20 writes to the first Announce.
        QCOMPARE(system->writes(1).size(), std::size_t(1 + 60000 / 3000));

        // The stall starts right after an answered keep-alive.
        Recorder recorder(*channel);
        system->answerAnnounces = false;
        const std::size_t before = system->writes(1).size();
        elapse(*channel, *clock, *system, silentMs);
        QCOMPARE(channel->state(), kept ? WindowInformationChannel::Connected : WindowInformationChannel::Idle);
        if (kept) {
            // A stall of 10 s adds 3 unanswered keep-alives and one of 14.5 s adds 4. None of them
            // ends the channel.
            QCOMPARE(system->writes(1).size(), before + std::size_t(silentMs / 3000));
            system->push(1, AcknowledgeMessage);
            QVERIFY(system->waitUntilConsumed(1));
            QCoreApplication::processEvents();
            system->answerAnnounces = true;
            elapse(*channel, *clock, *system, 20000);
            QCOMPARE(channel->state(), WindowInformationChannel::Connected);
            QCOMPARE(recorder.stateChanged.count(), 0);
            // The kept channel was never reopened, so handle 1 is still the newest.
            QCOMPARE(system->lastOpened(), Rdp::ChannelHandle(1));
            return;
        }
        // Gone: the keep-alives at 3, 6, 9 and 12 s (and 15 s, if its turn
        // came first) went unanswered; the channel closes and opens again
        // at once for whoever comes next.
        const std::vector<Bytes> writes = system->writes(1);
        // Between 4 and 5 unanswered keep-alives, and then the Announce0 that ends the channel.
        QVERIFY(writes.size() >= before + 4 + 1 && writes.size() <= before + 5 + 1);
        QCOMPARE(writes.back(), Announce0);
        QCOMPARE(recorder.disconnected.count(), 1);
        // The reopen happens within half a second, on handle 2.
        elapse(*channel, *clock, *system, 500);
        QTRY_COMPARE(system->writes(2), std::vector<Bytes>{Announce47});
    }

    // A client that comes back hears Announce 47 within 6 s: on the channel
    // that stayed open, and on a channel opened again after its server
    // refused for a while.
    void returningClientHearsAnnounce_data()
    {
        QTest::addColumn<int>("awayMs");
        QTest::addColumn<bool>("opensRefused");
        QTest::newRow("back after 1 s") << 1000 << false;
        QTest::newRow("back after 7 s") << 7000 << false;
        QTest::newRow("back after 40 s, opens refused meanwhile") << 40000 << true;
    }

    void returningClientHearsAnnounce()
    {
        QFETCH(int, awayMs);
        QFETCH(bool, opensRefused);
        auto system = std::make_shared<FakeChannelSystem>();
        auto clock = std::make_shared<ManualClock>();
        auto channel = answeredChannel(system, clock);
        // 1.5 s places the start of the absence halfway between keep-alives.
        elapse(*channel, *clock, *system, 1500); // between two keep-alives

        system->answerAnnounces = false;
        system->openSucceeds = !opensRefused;
        elapse(*channel, *clock, *system, awayMs);
        system->openSucceeds = true;
        system->answerAnnounces = true;
        // Records the newest handle and how many writes it had heard when the client returned, so
        // that a later Announce can be told apart from the earlier ones.
        const Rdp::ChannelHandle atReturn = system->lastOpened();
        const std::size_t heard = system->writes(atReturn).size();
        const qint64 back = clock->elapsedMs();
        auto announced = [&] {
            const Rdp::ChannelHandle now = system->lastOpened();
            const std::vector<Bytes> writes = system->writes(now);
            // An Announce counts if a newer handle has any write at all, or if the same handle has
            // more writes than at the return.
            return now != atReturn ? !writes.empty() : writes.size() > heard;
        };
        // The search steps 100 ms at a time and gives up after 10 s. The check after it requires
        // no more than 6 s.
        while (!announced() && clock->elapsedMs() - back < 10000)
            elapse(*channel, *clock, *system, 100);
        QVERIFY(announced());
        QVERIFY2(clock->elapsedMs() - back <= 6000, qPrintable(QString::number(clock->elapsedMs() - back)));
        QCOMPARE(system->writes(system->lastOpened()).back(), Announce47);
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Connected);
    }

    // xrdp passes a channel that outlived its client to whichever channel of
    // the next client has its number, where another add-in may answer it.
    // A client that left is noticed at the next keep-alive or write: the
    // channel closes unheard and opens again at once.
    void channelOfALeftClientIsReplaced_data()
    {
        QTest::addColumn<bool>("byWrite");
        QTest::newRow("at the keep-alive") << false;
        QTest::newRow("at a write") << true;
    }

    void channelOfALeftClientIsReplaced()
    {
        QFETCH(bool, byWrite);
        auto system = std::make_shared<FakeChannelSystem>();
        // The fake tags the client behind the channel. Changing the tag later plays a different
        // client that has taken over the channel.
        system->clientMark = 11;
        auto clock = std::make_shared<ManualClock>();
        auto channel = answeredChannel(system, clock);
        elapse(*channel, *clock, *system, 1500); // between two keep-alives
        Recorder recorder(*channel);
        const std::vector<Bytes> before = system->writes(1);

        system->clientMark = 12;
        if (byWrite)
            channel->sendTextInputEvent(true);
        else
            elapse(*channel, *clock, *system, 1500);
        QCOMPARE(recorder.disconnected.count(), 1);
        QTRY_VERIFY(!system->isOpen(1));
        // The channel that changed hands is closed without a word; no Announce0 was written to it.
        QCOMPARE(system->writes(1), before);
        // The reopen runs soon after; 100 ms is enough for handle 2 to open, be announced and be
        // answered.
        elapse(*channel, *clock, *system, 100);
        QTRY_COMPARE(system->lastOpened(), Rdp::ChannelHandle(2));
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Connected);
        QCOMPARE(system->writes(2).front(), Announce47);
        QVERIFY(!system->closedDuringRead());
    }

    // Where session reports tell when a client comes and goes, the channel
    // follows them alone: one Announce per remote connect, no keep-alive,
    // no time-out, no retry of its own.
    void sessionReportsAlone()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        // The fake now reports client presence through session events. This turns off the
        // channel's own keep-alives, time-outs and retries.
        system->presenceReported = true;
        system->readWaitMs = 2;
        auto clock = std::make_shared<ManualClock>();
        auto channel = remoteChannel(system, clock);
        QSignalSpy unanswered(channel.get(), &WindowInformationChannel::unanswered);
        // No timer of the channel runs: a timer would fire at this move.
        const auto minuteLater = [&] {
            clock->advance(60000);
            QCoreApplication::processEvents();
        };
        minuteLater();
        QCOMPARE(channel->state(), WindowInformationChannel::Connecting);
        QCOMPARE(system->writes(1), std::vector<Bytes>{Announce47});
        QCOMPARE(unanswered.count(), 0);

        acknowledge(*channel, *system);
        minuteLater();
        QCOMPARE(system->writes(1), std::vector<Bytes>{Announce47});
        channel->onWmWtsSessionChange(Rdp::RemoteConnectEvent, 0);
        QCOMPARE(system->writes(1), (std::vector<Bytes>{Announce47, Announce47}));

        // Failed reads and writes are left to the session reports.
        system->writesFail = true;
        const int reads = system->readCalls(1);
        system->failReads(1);
        // A second read after the first failed one: the failure has been
        // reported to the GUI thread.
        QTRY_VERIFY(system->readCalls(1) > reads + 1);
        minuteLater();
        QCOMPARE(channel->state(), WindowInformationChannel::Connected);
        QVERIFY(system->isOpen(1));
        QCOMPARE(system->lastOpened(), Rdp::ChannelHandle(1));

        channel->onWmWtsSessionChange(Rdp::RemoteDisconnectEvent, 0);
        QCOMPARE(system->writes(1).back(), Announce0);
        system->writesFail = false;
        system->openSucceeds = false;
        channel->onWmWtsSessionChange(Rdp::RemoteConnectEvent, 0);
        // The failed open shows as Error and is not retried, so a minute later there are still
        // only the two opens.
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Error);
        minuteLater();
        QCOMPARE(system->openThreads().size(), std::size_t(2));
        system->openSucceeds = true;
        channel->onWmWtsSessionChange(Rdp::RemoteConnectEvent, 0);
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Connecting);
        QCOMPARE(system->writes(2), std::vector<Bytes>{Announce47});
    }

    // A channel whose writes fail (no client behind the channel server) is
    // given up at once rather than left to look alive.
    void failedAnnounceGivesUp()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto clock = std::make_shared<ManualClock>();
        auto channel = answeredChannel(system, clock);
        system->writesFail = true;
        // One announce interval is enough to reach the next keep-alive, whose failed write drops
        // the channel to Idle.
        elapse(*channel, *clock, *system, WindowInformationChannel::AnnounceIntervalMs);
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Idle);
        system->writesFail = false;
        elapse(*channel, *clock, *system, WindowInformationChannel::FirstRetryMs);
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Connected);
        QVERIFY(!system->closedDuringRead());
    }

    // A remote disconnect ends the retries.
    void disconnectStopsRetrying()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        system->openSucceeds = false;
        system->clientProtocol = 2;
        auto clock = std::make_shared<ManualClock>();
        WindowInformationChannel channel(system, clock);
        channel.setup(0x42);
        QTRY_COMPARE(channel.state(), WindowInformationChannel::Error);
        elapse(channel, *clock, *system, 10000);
        // In 10 s of failing opens at least three attempts are made, the first at setup and the
        // rest from retries.
        QTRY_VERIFY(system->openThreads().size() >= 3);
        channel.onWmWtsSessionChange(Rdp::RemoteDisconnectEvent, 0);
        QTRY_VERIFY(!channel.isRunning());
        const std::size_t opens = system->openThreads().size();
        elapse(channel, *clock, *system, 10000);
        // After the disconnect no further open is attempted, however much time passes.
        QCOMPARE(system->openThreads().size(), opens);
        QCOMPARE(channel.state(), WindowInformationChannel::Idle);
    }

    // A client typing faster than the GUI thread takes its characters fills
    // no queue without end: the reader waits, and nothing is lost.
    void floodWaitsForTheGuiThread()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        QList<uint> received;
        connect(channel.get(), &WindowInformationChannel::unicodeCharacter, this,
                [&received](uint unicode) { received << unicode; }, Qt::QueuedConnection);
        constexpr uint Count = 1000;
        for (uint i = 1; i <= Count; ++i)
            system->push(1, ChannelMessage::unicodeCharacter(i));

        // The GUI thread is busy: the reader may run ahead only so far.
        QThread::msleep(500);
        // Fewer than 100 reads of the 1000 pushed messages shows that the reader waited for the
        // GUI thread.
        QVERIFY2(system->readCalls(1) < 100, qPrintable(QString::number(system->readCalls(1))));

        QTRY_COMPARE(uint(received.size()), Count);
        // All 1000 arrive, in the order they were pushed.
        for (uint i = 0; i < Count; ++i)
            QCOMPARE(received.at(int(i)), i + 1);
    }

    // Systems without window messages report session changes from their own
    // threads; they reach the state in the GUI thread.
    void sinkReportsReachTheGuiThread()
    {
        auto system = std::make_shared<FakeChannelSystem>();
        auto channel = remoteChannel(system);
        acknowledge(*channel, *system);
        Recorder recorder(*channel);
        std::thread other([&] { system->sink()->sessionChanged(Rdp::RemoteDisconnectEvent); });
        other.join();
        // Right after the report the state is still Connected. The report is applied only when the
        // GUI thread's event loop runs.
        QCOMPARE(channel->state(), WindowInformationChannel::Connected);
        QTRY_COMPARE(channel->state(), WindowInformationChannel::Idle);
        QCOMPARE(recorder.disconnected.count(), 1);
        QVERIFY(!system->closedDuringRead());
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc include below compiles the Q_OBJECT
// class declared in this file.
QTEST_GUILESS_MAIN(tst_WindowInformationChannel)
#include "tst_windowinformationchannel.moc"

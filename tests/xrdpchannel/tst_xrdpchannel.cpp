// The channel through xrdp's real channel library, against a test server on
// the library's socket, as it runs inside an xrdp session.
#include "channelmessages.h"
#include "channelsystem_linux.h"
#include "channeltestserver.h"
#include "windowinformationchannel.h"

#include <QSignalSpy>
#include <QTest>

using Rdp::WindowInformationChannel;
using Bytes = ChannelMessage::Bytes;

Q_DECLARE_METATYPE(Bytes)

namespace {

// A display number of this test's own, so that its socket never meets
// another test's or a real session's.
constexpr int TestDisplay = 4617;
constexpr unsigned QuickReconnectMs = 200;

Bytes hex(const char *text)
{
    const QByteArray raw = QByteArray::fromHex(text);
    return Bytes(raw.begin(), raw.end());
}

const Bytes Announce47 = hex("010004002f000000");
const Bytes Announce0 = hex("0100040000000000");

} // namespace

class tst_XrdpChannel : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ChannelTestServer> m_server;
    std::unique_ptr<WindowInformationChannel> m_channel;

    // Sets up a channel in an xrdp session and waits for its Announce.
    void openChannel()
    {
        m_channel = std::make_unique<WindowInformationChannel>(
            std::make_shared<XrdpChannelSystem>(std::string(), QuickReconnectMs));
        QVERIFY(m_channel->setup(1));
        QVERIFY(m_server->waitForOpen(1));
        QVERIFY(m_server->waitForBytes(Announce47.size()));
    }

    void connectChannel()
    {
        openChannel();
        m_server->send(hex("02000000"));
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);
    }

private Q_SLOTS:
    void initTestCase()
    {
        WindowInformationChannel::registerMetaType();
        qputenv("DISPLAY", ":" + QByteArray::number(TestDisplay));
        qputenv("XRDP_SESSION", "1");
        if (!XrdpChannelSystem().hasLibrary())
            QFAIL("xrdp's channel library is not installed (Debian package xrdp)");
    }

    void init()
    {
        m_server = std::make_unique<ChannelTestServer>(TestDisplay);
        QVERIFY2(m_server->isListening(), m_server->socketPath().c_str());
    }

    void cleanup()
    {
        m_channel.reset();
        m_server.reset();
    }

    void opensAndAnnounces()
    {
        openChannel();
        QCOMPARE(m_server->channelName(), std::string("REVERAV"));
        QCOMPARE(m_server->received(), Announce47);
        QCOMPARE(m_channel->state(), WindowInformationChannel::Connecting);
    }

    void acknowledgeConnectsInTheGuiThread()
    {
        openChannel();
        QSignalSpy changes(m_channel.get(), &WindowInformationChannel::stateChanged);
        QThread *connectedIn = nullptr;
        connect(m_channel.get(), &WindowInformationChannel::connected, this,
                [&] { connectedIn = QThread::currentThread(); });
        m_server->send(hex("02000000"));
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.at(0).at(0).value<WindowInformationChannel::State>(),
                 WindowInformationChannel::Connected);
        QCOMPARE(connectedIn, QThread::currentThread());
    }

    void incoming_data()
    {
        QTest::addColumn<QList<Bytes>>("chunks");
        QTest::addColumn<QList<uint>>("characters");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("character") << QList<Bytes>{hex("070000003a260000")} << QList<uint>{0x263A}
                                   << QStringList();
        QTest::newRow("two in one chunk, length filled")
            << QList<Bytes>{hex("070004004100000006000600020000006869")}
            << QList<uint>{0x41} << QStringList{QStringLiteral("hi")};
        QTest::newRow("two in one chunk, length 0")
            << QList<Bytes>{hex("07000000410000000600000002000000c3a9")}
            << QList<uint>{0x41} << QStringList{QStringLiteral("\u00e9")};
        QTest::newRow("split, length filled") << QList<Bytes>{hex("0600070003"), hex("000000616263")}
                                              << QList<uint>() << QStringList{QStringLiteral("abc")};
        QTest::newRow("split, length 0") << QList<Bytes>{hex("07000000"), hex("3a260000")}
                                         << QList<uint>{0x263A} << QStringList();

        // A hostile client: messages too long for the program, whose bodies
        // hold messages of their own. None of those is typed; the real
        // character after each arrives.
        Bytes pwn = hex("0600000000000000");
        const Bytes typed = ChannelMessage::text("PWN");
        pwn.resize(1100 - typed.size(), 'x');
        pwn.insert(pwn.end(), typed.begin(), typed.end());
        pwn[4] = std::uint8_t(1100 - 8);
        pwn[5] = std::uint8_t((1100 - 8) >> 8);
        QTest::newRow("1100-byte text holding a text")
            << QList<Bytes>{pwn, ChannelMessage::unicodeCharacter('R')} << QList<uint>{'R'} << QStringList();
        Bytes longest = hex("0700ffff");
        const Bytes q = ChannelMessage::unicodeCharacter('Q');
        while (longest.size() < 4 + 0xFFFF)
            longest.insert(longest.end(), q.begin(), q.end());
        longest.resize(4 + 0xFFFF);
        QTest::newRow("character announcing 65535 bytes of characters")
            << QList<Bytes>{longest, ChannelMessage::unicodeCharacter('R')} << QList<uint>{'R'} << QStringList();
    }

    void incoming()
    {
        QFETCH(QList<Bytes>, chunks);
        QFETCH(QList<uint>, characters);
        QFETCH(QStringList, texts);
        openChannel();
        QSignalSpy characterSpy(m_channel.get(), &WindowInformationChannel::unicodeCharacter);
        QSignalSpy textSpy(m_channel.get(), &WindowInformationChannel::setText);
        QSignalSpy requests(m_channel.get(), &WindowInformationChannel::requestText);
        for (const Bytes &chunk : chunks) {
            m_server->send(chunk);
            QTest::qWait(50); // lets the reader take each chunk in a read of its own
        }
        // A marker behind the messages: once it is in, everything before it is.
        m_server->send(hex("05000000"));
        QTRY_COMPARE(requests.count(), 1);

        QList<uint> gotCharacters;
        for (const QList<QVariant> &call : characterSpy)
            gotCharacters << call.at(0).toUInt();
        QStringList gotTexts;
        for (const QList<QVariant> &call : textSpy)
            gotTexts << call.at(0).toString();
        QCOMPARE(gotCharacters, characters);
        QCOMPARE(gotTexts, texts);
    }

    void serverCloseIsADisconnectThenReconnects()
    {
        connectChannel();
        QSignalSpy disconnected(m_channel.get(), &WindowInformationChannel::disconnected);
        m_server->disconnectClient();
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Idle);
        QCOMPARE(disconnected.count(), 1);

        // The reconnect comes through the event queue, so the wait keeps it running.
        QTRY_COMPARE(m_server->opens(), 2);
        QVERIFY(m_server->waitForBytes(Announce47.size()));
        QCOMPARE(m_server->received(), Announce47);
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connecting);
    }

    void destructionAnnouncesTheClose()
    {
        connectChannel();
        QSignalSpy disconnected(m_channel.get(), &WindowInformationChannel::disconnected);
        m_channel.reset();
        QCOMPARE(disconnected.count(), 1);
        Bytes expected = Announce47;
        expected.insert(expected.end(), Announce0.begin(), Announce0.end());
        QVERIFY(m_server->waitForBytes(expected.size()));
        QCOMPARE(m_server->received(), expected);
    }

    void missingLibraryIsAnError()
    {
        WindowInformationChannel channel(
            std::make_shared<XrdpChannelSystem>(std::string("/nonexistent/libxrdpapi.so.0")));
        QVERIFY(channel.setup(1));
        QCOMPARE(channel.state(), WindowInformationChannel::Error);
        QCOMPARE(m_server->opens(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_XrdpChannel)
#include "tst_xrdpchannel.moc"

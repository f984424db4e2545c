// The channel through xrdp's real channel library, against a test server on
// the library's socket, as it runs inside an xrdp session.
#include "channelmessages.h"
#include "channelsystem_linux.h"
#include "channeltestserver.h"
#include "manualclock.h"
#include "windowinformationchannel.h"
#include "xrdpfolderslock.h"
#include "xrdpsockets_linux.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Rdp::WindowInformationChannel;
using Bytes = ChannelMessage::Bytes;

Q_DECLARE_METATYPE(Bytes)

namespace {

// A display number of this test's own, so that its socket never meets
// another test's or a real session's.
constexpr int TestDisplay = 4617;
// Milliseconds to wait for another test that uses xrdp's folders to end.
constexpr int FoldersLockWaitMs = 300000;

Bytes hex(const char *text)
{
    const QByteArray raw = QByteArray::fromHex(text);
    return Bytes(raw.begin(), raw.end());
}

const Bytes Announce47 = hex("010004002f000000");
const Bytes Announce0 = hex("0100040000000000");

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// The channel's clock runs this many milliseconds per real millisecond
// while a test lets time pass: the library and the server answer in real
// time, within milliseconds.
constexpr int ClockStepMs = 250;
constexpr int RealStepMs = 10;

// Takes the channel library's open request on the display's socket and
// never answers it, as a hung channel server.
class MuteChannelServer
{
public:
    explicit MuteChannelServer(const std::string &path)
    {
        XrdpSockets::prepareFolders(path, m_madeFolders);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(m_listener, 4) == 0)
            m_path = path;
    }
    ~MuteChannelServer()
    {
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
        XrdpSockets::removeFolders(m_madeFolders);
    }
    bool isListening() const { return !m_path.empty(); }
    // True once a request has come in; then whether its sender still waits.
    bool hasRequest()
    {
        if (m_connection < 0) {
            pollfd wait{m_listener, POLLIN, 0};
            if (::poll(&wait, 1, 0) > 0)
                m_connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        char byte = 0;
        return m_connection >= 0 && ::recv(m_connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    bool senderWaits()
    {
        pollfd wait{m_connection, POLLRDHUP, 0};
        return ::poll(&wait, 1, 0) == 0;
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    std::string m_path;
    std::vector<std::string> m_madeFolders;
};

} // namespace

class tst_XrdpChannel : public QObject
{
    Q_OBJECT

private:
    XrdpFoldersLock m_foldersLock; // first in, so that it is given up last
    std::unique_ptr<ChannelTestServer> m_server;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<WindowInformationChannel> m_channel;

    std::unique_ptr<WindowInformationChannel> makeChannel(
        std::shared_ptr<XrdpChannelSystem> system = std::make_shared<XrdpChannelSystem>())
    {
        m_clock = std::make_shared<ManualClock>();
        return std::make_unique<WindowInformationChannel>(system, m_clock);
    }

    // Lets the channel's time pass, ClockStepMs at a time, until `done`
    // holds or `limitMs` of it have passed; returns how much passed.
    template<typename Done>
    qint64 passTimeUntil(Done done, int limitMs)
    {
        const qint64 start = m_clock->elapsedMs();
        while (!done() && m_clock->elapsedMs() - start < limitMs) {
            m_clock->advance(ClockStepMs);
            QTest::qWait(RealStepMs);
        }
        return m_clock->elapsedMs() - start;
    }

    // Sets up a channel in an xrdp session and waits for its Announce.
    void openChannel()
    {
        m_channel = makeChannel();
        QVERIFY(m_channel->setup(1));
        QVERIFY(m_server->waitForOpen(1));
        QTRY_VERIFY(m_server->received().size() >= Announce47.size());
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
        QVERIFY2(m_foldersLock.acquire(FoldersLockWaitMs), "another test holds xrdp's folders");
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
        // Each chunk is read before the next is sent, so that every chunk
        // comes in a read of its own however slow the reader is.
        for (const Bytes &chunk : chunks) {
            m_server->send(chunk);
            QTRY_COMPARE(m_server->unreadByProgram(), std::size_t(0));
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

    void channelServerGoingIsADisconnectThenReopens()
    {
        connectChannel();
        QSignalSpy disconnected(m_channel.get(), &WindowInformationChannel::disconnected);
        m_server->closeProgramConnection();
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Idle);
        QCOMPARE(disconnected.count(), 1);

        passTimeUntil([this] { return m_server->opens() == 2; }, 1000);
        QTRY_COMPARE(m_server->opens(), 2);
        QTRY_VERIFY(m_server->received().size() >= Announce47.size());
        QCOMPARE(m_server->received(), Announce47);
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connecting);
    }

    // A slow client: its first answer comes 5 s after the Announce. The
    // channel stays open meanwhile, and the client's characters arrive.
    void lateFirstAnswerConnects()
    {
        openChannel();
        QSignalSpy changes(m_channel.get(), &WindowInformationChannel::stateChanged);
        passTimeUntil([] { return false; }, 5000);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_server->opens(), 1);
        Bytes twice = Announce47; // at the open, and again 3 s later
        twice.insert(twice.end(), Announce47.begin(), Announce47.end());
        QCOMPARE(m_server->received(), twice);

        m_server->send(hex("02000000"));
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);
        QSignalSpy characters(m_channel.get(), &WindowInformationChannel::unicodeCharacter);
        m_server->send(hex("0700040041000000"));
        QTRY_COMPARE(characters.count(), 1);
        QCOMPARE(characters.at(0).at(0).toUInt(), 0x41u);
    }

    // A client whose answers stall for 10 s while connected is kept; one
    // that leaves is noticed within 20 s, as the channel server closes the
    // connection at the next keep-alive or as the silence runs out.
    void stallIsKeptLeavingIsNoticed()
    {
        m_server->setAnswersAnnounces(true);
        openChannel();
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);
        QSignalSpy disconnected(m_channel.get(), &WindowInformationChannel::disconnected);
        m_server->setAnswersAnnounces(false);
        passTimeUntil([] { return false; }, 10000);
        m_server->setAnswersAnnounces(true);
        passTimeUntil([] { return false; }, 10000);
        QCOMPARE(m_channel->state(), WindowInformationChannel::Connected);
        QCOMPARE(disconnected.count(), 0);
        QCOMPARE(m_server->opens(), 1);

        m_server->clientLeaves();
        const qint64 noticed = passTimeUntil([&] { return disconnected.count() > 0; }, 20000);
        QCOMPARE(disconnected.count(), 1);
        qInfo("client gone noticed after %lld ms", noticed);

        // Whoever comes next gets an Announce and is taken.
        m_server->clientConnects({"REVERAV"});
        passTimeUntil([this] { return m_channel->state() == WindowInformationChannel::Connected; }, 6000);
        QCOMPARE(m_channel->state(), WindowInformationChannel::Connected);
    }

    // A client that is back before the program writes anything hears
    // Announce 47 within 6 s, on the connection that stayed open.
    void quickReconnectIsAnnounced()
    {
        m_server->setAnswersAnnounces(true);
        openChannel();
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);
        m_server->clientLeaves();
        m_server->clientConnects({"REVERAV"});
        const qint64 heard = passTimeUntil([this] { return m_server->received().size() >= Announce47.size(); }, 6000);
        QVERIFY2(m_server->received().size() >= Announce47.size(), qPrintable(QString::number(heard)));
        const Bytes got = m_server->received();
        QCOMPARE(Bytes(got.begin(), got.begin() + 8), Announce47);
        QCOMPARE(m_channel->state(), WindowInformationChannel::Connected);
        QCOMPARE(m_server->opens(), 1);
    }

    // After a reconnect with another channel first, the connection that
    // stayed open talks to that channel, which does not answer; once the
    // silence runs out the channel opens again, bound to the right one.
    void reconnectWithAnotherChannelFirst()
    {
        m_server->setAnswersAnnounces(true);
        openChannel();
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);
        m_server->clientLeaves();
        m_server->clientConnects({"OTHER", "REVERAV"});
        passTimeUntil([this] { return m_server->opens() == 2 && m_channel->state() == WindowInformationChannel::Connected; },
                      25000);
        QCOMPARE(m_server->opens(), 2);
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Connected);

        const std::size_t onOther = m_server->received("OTHER").size();
        m_channel->sendTextInputEvent(true);
        QTRY_VERIFY(m_server->received().size() >= 8 + 8);
        QCOMPARE(m_server->received("OTHER").size(), onOther);
        // What reached the other channel meanwhile were Announces only.
        const Bytes other = m_server->received("OTHER");
        for (std::size_t at = 0; at + 8 <= other.size(); at += 8)
            QVERIFY(Bytes(other.begin() + at, other.begin() + at + 8) == Announce47
                    || Bytes(other.begin() + at, other.begin() + at + 8) == Announce0);

        QSignalSpy characters(m_channel.get(), &WindowInformationChannel::unicodeCharacter);
        m_server->send(hex("0700040041000000"));
        QTRY_COMPARE(characters.count(), 1);
    }

    // A channel the client did not offer is refused; the refusals go on
    // with a back-off, and none of them leaves a descriptor behind.
    void refusedOpensLeaveNoDescriptors()
    {
        m_server->clientConnects({"OTHER"});
        m_channel = makeChannel();
        QVERIFY(m_channel->setup(1));
        QTRY_COMPARE(m_channel->state(), WindowInformationChannel::Error);
        passTimeUntil([this] { return m_server->refusals() >= 2; }, 5000);
        QTRY_VERIFY(m_server->refusals() >= 2);
        m_channel.reset();

        XrdpChannelSystem system;
        int before = openDescriptors();
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(system.open("REVERAV"), Rdp::ChannelHandle(0));
        QCOMPARE(openDescriptors(), before);
        QVERIFY(m_server->refusals() >= 1000);

        // With no channel server at all.
        m_server.reset();
        before = openDescriptors();
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(system.open("REVERAV"), Rdp::ChannelHandle(0));
        QCOMPARE(openDescriptors(), before);
        m_server = std::make_unique<ChannelTestServer>(TestDisplay);
    }

    // The library's open waits for the channel server's answer; the GUI
    // thread runs on meanwhile.
    void hungChannelServerDoesNotHoldTheGuiThread()
    {
        const std::string path = m_server->socketPath();
        m_server.reset();
        {
            MuteChannelServer mute(path);
            QVERIFY(mute.isListening());
            m_channel = makeChannel();
            QVERIFY(m_channel->setup(1));
            QTRY_VERIFY(mute.hasRequest());
            QVERIFY(mute.senderWaits());
            m_channel.reset();
        }
        m_server = std::make_unique<ChannelTestServer>(TestDisplay);
    }

    // The socket folders that the test tools make have xrdp's own modes, so
    // that an xrdp started by hand later can use them, and they go again
    // with the tool. xrdp 0.10's folder of the user is served as well.
    void socketFoldersAsXrdpHasThem()
    {
        m_server.reset();
        struct stat info{};
        if (::stat("/run/xrdp", &info) == 0)
            QSKIP("/run/xrdp exists already: an xrdp of this machine owns it");
        m_server = std::make_unique<ChannelTestServer>(TestDisplay);
        const QString userFolder = QStringLiteral("/run/xrdp/%1").arg(::getuid());
        const QList<QPair<QString, mode_t>> folders{{QStringLiteral("/run/xrdp"), 0755},
                                                    {QStringLiteral("/run/xrdp/sockdir"), 03777},
                                                    {userFolder, 0700}};
        for (const auto &folder : folders) {
            QVERIFY2(::stat(folder.first.toLocal8Bit().constData(), &info) == 0,
                     qPrintable(folder.first));
            QCOMPARE(info.st_mode & 07777, folder.second);
        }
        QVERIFY(QFile::exists(userFolder + QStringLiteral("/xrdpapi_%1").arg(TestDisplay)));
        m_server.reset();
        QVERIFY(!QFile::exists(QStringLiteral("/run/xrdp")));
        m_server = std::make_unique<ChannelTestServer>(TestDisplay);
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
        QTRY_COMPARE(channel.state(), WindowInformationChannel::Error);
        QCOMPARE(m_server->opens(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_XrdpChannel)
#include "tst_xrdpchannel.moc"

// The window's remote desktop glue, driven through its seams: a recording
// desktop under the listener, a scripted remote desktop under the channel and
// a recording input system under the receiver, with phones on loopback.
#include "channelmessages.h"
#include "datagrambuilder.h"
#include "fakechannelsystem.h"
#include "httptestserver.h"
#include "inputrecords.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "loopback.h"
#include "manualclock.h"
#include "postedevents.h"
#include "recordinginputsystem.h"
#include "recordinginteraction.h"

#include <QLabel>
#include <QDeadlineTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>

namespace {

using Bytes = ChannelMessage::Bytes;
using Channel = Rdp::WindowInformationChannel;

// Handle of the one channel these tests open and read; silentClientShowsTheHint reads writes(1),
// the same handle written as a number.
constexpr Rdp::ChannelHandle FirstChannel = 1;
// Status label text once the client has answered an Announce; InactiveText is what the label shows
// in every other state these tests reach.
const QString ActiveText = QStringLiteral("Nolu Revo assistive RDP enhancements active");
const QString InactiveText = QStringLiteral("Nolu Revo assistive RDP enhancements inactive");

// Console leaves XRDP_SESSION unset; RemoteConnecting sets it but the scripted client never
// answers; RemoteConnected sets it and waits until the client's answer has turned the status
// active.
enum class Session { Console, RemoteConnecting, RemoteConnected };

// Renders records the way input->batches() lists them, so expected rows compare as strings: two
// records become "send [first; second]", an empty list "send []".
QString batch(const std::vector<Input::Record> &records)
{
    QStringList parts;
    for (const Input::Record &record : records)
        parts << RecordingInputSystem::describe(record);
    return QStringLiteral("send [") + parts.join(QStringLiteral("; ")) + QLatin1Char(']');
}

// A phone on loopback that only says hello.
void announcePhone(quint16 receiverPort)
{
    // One datagram per call from a socket that is destroyed on return; bringPhoneOnline repeats
    // the call because a single hello may be lost.
    DeviceOptions phone;
    phone.name = "Phone";
    phone.id = "phone-1";
    phone.softwareVersion = 0x32;
    QUdpSocket socket;
    socket.writeDatagram(DatagramBuilder(phone).datagram(), QHostAddress::LocalHost, receiverPort);
}

} // namespace

// Lets Session be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Session)

class tst_KestoRdp : public QObject
{
    Q_OBJECT

    IsolatedSettings isolatedSettings;
    HttpTestServer feeds;

    // makeWindow replaces each of these, so no test sees what an earlier test's window recorded or
    // was given.
    std::shared_ptr<RecordingInputSystem> input;
    RecordingInteraction desktop;
    std::shared_ptr<FakeChannelSystem> remoteDesktop;
    std::shared_ptr<ManualClock> clock;
    quint16 port = 0;
    std::unique_ptr<kesto> window;

    // The environment and the seams are set up before the window is constructed, so the window
    // starts in the chosen kind of session.
    void makeWindow(Session session)
    {
        input = std::make_shared<RecordingInputSystem>();
        input->extraInfo = 0;
        // desktop is reset before it is copied into the seams below, so the copy the window gets
        // starts with no hook and no recorded calls.
        desktop = RecordingInteraction();
        remoteDesktop = std::make_shared<FakeChannelSystem>();
        clock = std::make_shared<ManualClock>();
        port = freeUdpPort();
        if (session == Session::Console) {
            qunsetenv("XRDP_SESSION");
        } else {
            qputenv("XRDP_SESSION", "1");
            // Only remote sessions give the scripted remote desktop a client protocol.
            remoteDesktop->clientProtocol = 2;
        }

        ReceiverSetup setup;
        setup.port = port;
        setup.inputSystem = input;
        setup.clock = clock;
        RecordingInteraction seamsSource = desktop;
        // The lambda owns its copy and is mutable so that seams() can be called on it; the tests
        // then read what the window did through desktop.state.
        setup.interactionSeams = [seamsSource]() mutable { return seamsSource.seams(); };
        setup.channelSystem = remoteDesktop;
        window = std::make_unique<kesto>(setup);

        // Only RemoteConnected waits here, for the answered Announce to turn the status active;
        // the other sessions return without waiting.
        if (session == Session::RemoteConnected) {
            // A live client answers the channel's every Announce.
            remoteDesktop->answerAnnounces = true;
            QTRY_COMPARE(statusText(), ActiveText);
        }
        // Drops whatever the start itself typed, so each test compares only the input its own
        // steps caused.
        input->clear();
    }

    // The text is read afresh on each call, so QTRY_COMPARE can poll it.
    QString statusText() const { return window->findChild<QLabel *>(QStringLiteral("rdpVCStatusLabel"))->text(); }
    bool deviceShown(const QString &name) const
    {
        const QList<QLabel *> labels = window->findChildren<QLabel *>();
        // True when any label anywhere under the window has exactly this text; the device list
        // shows a phone by its name.
        return std::any_of(labels.begin(), labels.end(), [&](QLabel *label) { return label->text() == name; });
    }
    // The listener counts as running while the recording desktop holds a hook callback.
    bool hookInstalled() const { return desktop.state->callback != nullptr; }
    // What the window wrote to the client, less the channel's Announces 47
    // that ask whether the client is there.
    std::vector<Bytes> clientGot() const
    {
        std::vector<Bytes> writes = remoteDesktop->writes(FirstChannel);
        // Writes compare as whole byte arrays, so only Announces carrying exactly 47 are dropped;
        // the closing announce(0) of destructionSaysGoodbye stays in.
        writes.erase(std::remove(writes.begin(), writes.end(), ChannelMessage::announce(47)),
                     writes.end());
        return writes;
    }
    QLabel *hintLabel() const { return window->findChild<QLabel *>(QStringLiteral("rdpVCHintLabel")); }
    // Says hello until the window lists the phone: a hello that comes
    // before the receiver thread has its socket is lost, and nothing tells
    // when it has.
    bool bringPhoneOnline()
    {
        // Each pass sends a hello and waits up to 100 ms for the name to appear, for at most 5 s
        // in all; false means the phone never showed.
        for (QDeadlineTimer deadline(5000); !deadline.hasExpired();) {
            announcePhone(port);
            if (QTest::qWaitFor([this] { return deviceShown(QStringLiteral("Phone")); }, 100))
                return true;
        }
        return false;
    }
    // Returns once the channel's reader has handed on all it was given and
    // the window has run the slots that queued, and those they queued. A
    // channel that is not open has no reader to wait for.
    void settle()
    {
        if (remoteDesktop->isOpen(FirstChannel))
            remoteDesktop->waitUntilConsumed(FirstChannel);
        // Runs the window's queued slot calls, the path by which channel results reach it.
        deliverPostedEvents(window.get(), QEvent::MetaCall);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every QSettings() in these tests opens the store these two names select.
        QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
        QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
        // Registered so that these types can travel through queued connections between the
        // channel's reader, the receiver thread and the window.
        Channel::registerMetaType();
        qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
        qRegisterMetaType<InteractionListenerBase::WidgetType>("InteractionListenerBase::WidgetType");
        // Sends the window's network requests to the loopback server instead of the network.
        feeds.useAsProxy();
    }

    // Each test starts from an empty store marked as configured.
    void init() { QSettings().clear(); QSettings().setValue(QStringLiteral("configured"), true); }
    // The window goes before the next test's makeWindow replaces the seams it was given.
    void cleanup() { window.reset(); }

    void listenerFollowsChannelAndDevices_data()
    {
        QTest::addColumn<Session>("session");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("text");

        // Only an acknowledged client makes the listener run here; a console without a phone and a
        // silent client both leave it off.
        QTest::newRow("console, no device") << Session::Console << false << InactiveText;
        QTest::newRow("remote, client silent") << Session::RemoteConnecting << false << InactiveText;
        QTest::newRow("remote, client acknowledged") << Session::RemoteConnected << true << ActiveText;
    }

    void listenerFollowsChannelAndDevices()
    {
        QFETCH(Session, session);
        QFETCH(bool, listening);
        QFETCH(QString, text);

        makeWindow(session);
        // Lets queued results land before the hook and the status are compared.
        settle();
        QCOMPARE(hookInstalled(), listening);
        QCOMPARE(statusText(), text);
    }

    void phoneOnlineStartsAndStopsListener()
    {
        makeWindow(Session::Console);
        QVERIFY(!hookInstalled());
        QVERIFY(bringPhoneOnline());
        QTRY_VERIFY(hookInstalled());
        QCOMPARE(statusText(), InactiveText);

        // 6000 ms on the manual clock takes the phone past the point where the window drops it,
        // and the listener goes with it.
        clock->advance(6000);
        QTRY_VERIFY_WITH_TIMEOUT(!hookInstalled(), 3000);
        // One create over the phone's whole stay, not one per hello that bringPhoneOnline sent.
        QCOMPARE(desktop.state->calls.count(QStringLiteral("create")), 1);
    }

    void clientDisconnectStopsListenerUnlessPhoneOnline_data()
    {
        QTest::addColumn<bool>("phoneOnline");
        QTest::newRow("no phone") << false;
        QTest::newRow("phone online") << true;
    }

    void clientDisconnectStopsListenerUnlessPhoneOnline()
    {
        QFETCH(bool, phoneOnline);
        makeWindow(Session::RemoteConnected);
        QTRY_VERIFY(hookInstalled());
        if (phoneOnline) {
            // The receiver takes datagrams only on the console, so the
            // session turns local first; the channel does not notice.
            qunsetenv("XRDP_SESSION");
            QVERIFY(bringPhoneOnline());
        }
        // A disconnect from the remote desktop always turns the status inactive; the hook survives
        // it only while a phone is online.
        remoteDesktop->sink()->sessionChanged(Rdp::RemoteDisconnectEvent);
        QTRY_COMPARE(statusText(), InactiveText);
        settle();
        QCOMPARE(hookInstalled(), phoneOnline);
    }

    void clicks_data()
    {
        QTest::addColumn<Session>("session");
        QTest::addColumn<int>("role");
        QTest::addColumn<quint32>("state");
        QTest::addColumn<bool>("caret");
        QTest::addColumn<QList<Bytes>>("expected");

        // The field rect is the hit's box with inclusive right and bottom: 100 + 50 − 1 = 149 and
        // 200 + 20 − 1 = 219; the caret rect is the caret set below.
        const Bytes rectOfField = ChannelMessage::textInputRect(100, 200, 149, 219);
        const Bytes rectOfCaret = ChannelMessage::textInputRect(120, 202, 122, 218);
        const Bytes yes = ChannelMessage::textInputEvent(true);
        const Bytes no = ChannelMessage::textInputEvent(false);

        // With a caret present the caret's rect goes out instead of the field's; state 0x40 or
        // role 43 send only the negative event; while connecting, a field sends nothing and a
        // button still sends the negative event.
        QTest::newRow("connected, text field with caret")
                << Session::RemoteConnected << 42 << 0u << true << QList<Bytes> { rectOfCaret, yes };
        QTest::newRow("connected, text field without caret")
                << Session::RemoteConnected << 42 << 0u << false << QList<Bytes> { rectOfField, yes };
        QTest::newRow("connected, read-only field")
                << Session::RemoteConnected << 42 << 0x40u << true << QList<Bytes> { no };
        QTest::newRow("connected, button")
                << Session::RemoteConnected << 43 << 0u << true << QList<Bytes> { no };
        QTest::newRow("connecting, text field")
                << Session::RemoteConnecting << 42 << 0u << true << QList<Bytes> {};
        QTest::newRow("connecting, button")
                << Session::RemoteConnecting << 43 << 0u << true << QList<Bytes> { no };
    }

    void clicks()
    {
        QFETCH(Session, session);
        QFETCH(int, role);
        QFETCH(quint32, state);
        QFETCH(bool, caret);
        QFETCH(QList<Bytes>, expected);

        makeWindow(session);
        if (session == Session::RemoteConnecting) {
            // Only an online phone makes the listener run without a client.
            qunsetenv("XRDP_SESSION");
            QVERIFY(bringPhoneOnline());
        }
        QTRY_VERIFY(hookInstalled());

        // What the recording desktop answers for the clicked point: a found element whose role
        // comes as a number, boxed at 100,200 with size 50×20.
        Interaction::Hit &hit = desktop.state->hit;
        hit.outcome = Interaction::Hit::Found;
        hit.roleIsNumber = true;
        hit.role = role;
        hit.state = state;
        hit.left = 100;
        hit.top = 200;
        hit.width = 50;
        hit.height = 20;
        desktop.state->caretPresent = caret;
        desktop.state->caret = { 120, 202, 122, 218 };

        QSignalSpy clicked(window->findChild<InteractionListener *>(), &InteractionListener::clicked);
        // 110,210 lies inside that box.
        desktop.releaseLeft(110, 210);
        QTRY_COMPARE(clicked.count(), 1);
        // The window hears of the click through its queue.
        deliverPostedEvents(window.get(), QEvent::MetaCall);
        const std::vector<Bytes> got = clientGot();
        // Order counts: the rect is written before the positive event.
        QCOMPARE(QList<Bytes>(got.begin(), got.end()), expected);
    }

    void typedByClient_data()
    {
        QTest::addColumn<quint32>("value");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<bool>("caretReported");

        // A virtual-key tap is a press record followed by its release, in one batch.
        auto tap = [](quint16 vk) {
            return batch({ keyRecord(vk, 0), keyRecord(vk, Input::KeyUp) });
        };
        // A scan-code stroke is a single record carrying the code and its flags.
        auto scan = [](quint16 code, std::uint32_t flags) {
            return batch({ keyRecord(0, Input::KeyScanCode | flags, code) });
        };
        // Every UTF-16 unit becomes a press and a release, all in one batch.
        auto units = [](std::initializer_list<quint16> list) {
            std::vector<Input::Record> records;
            for (quint16 unit : list) {
                records.push_back(keyRecord(0, Input::KeyUnicode, unit));
                records.push_back(keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit));
            }
            return batch(records);
        };

        // Top-bit values are scan-code strokes: 0x9E is 0x1E with 0x80 set and arrives as a
        // release, 0x100 in 0x11C gives the extended code 0x1C, and of 0xFFFFFF1E's other high
        // bits only 0x100 survives. Only the release reports no caret. 0x1F600 goes out as its
        // UTF-16 pair D83D DE00, and 0 types nothing but still reports the caret.
        QTest::newRow("letter A") << 0x41u
                << QStringList { batch({ keyRecord(0x10, 0) }), tap('A'), batch({ keyRecord(0x10, Input::KeyUp) }) }
                << true;
        QTest::newRow("smiley") << 0x263Au << QStringList { units({ 0x263A }) } << true;
        QTest::newRow("beyond the basic plane") << 0x1F600u << QStringList { units({ 0xD83D, 0xDE00 }) } << true;
        QTest::newRow("no character") << 0u << QStringList() << true;
        QTest::newRow("scan code 0x1E pressed") << 0x8000001Eu << QStringList { scan(0x1E, 0) } << true;
        QTest::newRow("scan code 0x1E released") << 0x8000009Eu << QStringList { scan(0x1E, Input::KeyUp) } << false;
        QTest::newRow("alternate key pressed") << 0x8000011Cu
                << QStringList { scan(0x1C, Input::KeyExtendedKey) } << true;
        QTest::newRow("ignored bits of a stroke") << 0xFFFFFF1Eu
                << QStringList { scan(0x1E, Input::KeyExtendedKey) } << true;
    }

    void typedByClient()
    {
        QFETCH(quint32, value);
        QFETCH(QStringList, typed);
        QFETCH(bool, caretReported);

        makeWindow(Session::RemoteConnected);
        desktop.state->caretPresent = true;
        desktop.state->caret = { 300, 400, 302, 416 };

        // The character comes through the channel's reader; settle waits for the reader and for
        // the window's queued handling.
        remoteDesktop->push(FirstChannel, ChannelMessage::unicodeCharacter(value));
        settle();
        QCOMPARE(input->batches(), typed);
        // The reported rect is the caret set above, unchanged.
        const std::vector<Bytes> expected = caretReported
                ? std::vector<Bytes> { ChannelMessage::textInputRect(300, 400, 302, 416) }
                : std::vector<Bytes> {};
        QCOMPARE(clientGot(), expected);
    }

    // Characters that wait in the queue together cost one caret question
    // and one report, of the caret after the last of them.
    void caretReportsOfABurstCoalesce()
    {
        makeWindow(Session::RemoteConnected);
        desktop.state->caretPresent = true;
        desktop.state->caret = { 300, 400, 302, 416 };
        desktop.state->calls.clear();
        // Twenty letters, the caret moving 8 to the right after each one.
        for (uint letter = 'a'; letter < 'a' + 20; ++letter) {
            // As the queue delivers them: one after the other, with no
            // events in between.
            QMetaObject::invokeMethod(window.get(), "onRdpUnicodeCharacter", Qt::DirectConnection,
                                      Q_ARG(uint, letter));
            desktop.state->caret.left += 8;
            desktop.state->caret.right += 8;
        }
        // Waits until the single report has been written.
        QTRY_COMPARE(clientGot().size(), std::size_t(1));
        deliverPostedEvents(window.get(), QEvent::MetaCall);
        QCOMPARE(desktop.state->calls.filter(QStringLiteral("caret")).size(), 1);
        // After twenty moves of 8 the caret is at 300 + 160 = 460 to 302 + 160 = 462, and the one
        // report carries that last position.
        QCOMPARE(clientGot(), std::vector<Bytes> { ChannelMessage::textInputRect(460, 400, 462, 416) });
    }

    // Keys the client pressed by scan code are let go when the channel goes,
    // however it goes; a release the client did send is not sent twice,
    // and a press arriving from a channel already closed is not typed.
    void channelKeysReleasedWhenTheChannelGoes_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("client disconnects") << QStringLiteral("disconnect");
        QTest::newRow("reconnect fails") << QStringLiteral("failed reconnect");
        QTest::newRow("window closes") << QStringLiteral("close");
    }

    void channelKeysReleasedWhenTheChannelGoes()
    {
        QFETCH(QString, ending);
        makeWindow(Session::RemoteConnected);
        // With the top bit set these go in as scan-code strokes; 0x11D is the extended code 0x1D,
        // and KeyA | 0x80 releases the A pressed the stroke before.
        constexpr quint32 LeftShift = 0x2A, RightControl = 0x11D, KeyA = 0x1E;
        for (const quint32 stroke : {LeftShift, RightControl, KeyA, KeyA | 0x80u})
            remoteDesktop->push(FirstChannel, ChannelMessage::unicodeCharacter(0x80000000u | stroke));
        settle();
        // Four strokes give four batches.
        QCOMPARE(input->batches().size(), 4);
        input->clear();

        if (ending == QLatin1String("close")) {
            window.reset();
        } else {
            // A failed reconnect is a disconnect followed by a connect whose channel open fails.
            if (ending == QLatin1String("failed reconnect"))
                remoteDesktop->openSucceeds = false;
            remoteDesktop->sink()->sessionChanged(Rdp::RemoteDisconnectEvent);
            if (ending == QLatin1String("failed reconnect"))
                remoteDesktop->sink()->sessionChanged(Rdp::RemoteConnectEvent);
        }
        // In any order and batching.
        const QSet<QString> released{
            RecordingInputSystem::describe(keyRecord(0, Input::KeyScanCode | Input::KeyUp, 0x2A)),
            RecordingInputSystem::describe(
                keyRecord(0, Input::KeyScanCode | Input::KeyExtendedKey | Input::KeyUp, 0x1D)),
        };
        // Undoes batch(): strips "send [" and the closing bracket and splits on "; ", so records
        // compare however they were batched.
        const auto sentRecords = [this] {
            QSet<QString> records;
            for (QString line : input->batches()) {
                line.remove(QStringLiteral("send [")).chop(1);
                for (const QString &record : line.split(QStringLiteral("; ")))
                    records << record;
            }
            return records;
        };
        // Only Left Shift and the extended Control are released; A, which the client released
        // itself, gets no second release.
        QTRY_COMPARE(sentRecords(), released);
        // When the window itself closed there is nothing left to deliver to.
        if (!window)
            return;

        // A press that the closed channel's reader still had on its way.
        QMetaObject::invokeMethod(window.get(), "onRdpUnicodeCharacter", Qt::QueuedConnection,
                                  Q_ARG(uint, 0x80000000u | LeftShift));
        // The late press is delivered after the channel is gone, and the set of sent records must
        // not grow.
        deliverPostedEvents(window.get(), QEvent::MetaCall);
        QCOMPARE(sentRecords(), released);
    }

    void devicesTabOnlyOnConsole_data()
    {
        QTest::addColumn<Session>("session");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("console") << Session::Console << true;
        QTest::newRow("remote") << Session::RemoteConnected << false;
    }

    void devicesTabOnlyOnConsole()
    {
        QFETCH(Session, session);
        QFETCH(bool, enabled);
        makeWindow(session);
        window->show();
        // The first tab is enabled only on the console.
        QCOMPARE(window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->isTabEnabled(0), enabled);
        auto *status = window->findChild<QLabel *>(QStringLiteral("statusBarLabel"));
        // In both sessions the status bar label stays hidden and empty.
        QVERIFY(status->isHidden());
        QVERIFY(status->text().isEmpty());
    }

    // A channel server that takes the channel but passes nothing on (xrdp
    // without the channel in its configuration) leaves the client silent:
    // the tab says what to change, until a client answers.
    void silentClientShowsTheHint()
    {
        makeWindow(Session::RemoteConnecting);
        window->show();
        QVERIFY(hintLabel()->isHidden());
        // At first there is exactly one write; no further Announce comes before the manual clock
        // moves.
        QTRY_COMPARE(remoteDesktop->writes(1).size(), std::size_t(1)); // the opening Announce
        // One announce interval without an answer is enough to bring the hint up.
        clock->advance(Rdp::WindowInformationChannel::AnnounceIntervalMs);
        QTRY_VERIFY(!hintLabel()->isHidden());
        // The hint names the setting and the section of the channel server's configuration to
        // change.
        QVERIFY(hintLabel()->text().contains(QStringLiteral("REVERAV=true")));
        QVERIFY(hintLabel()->text().contains(QStringLiteral("[Channels]")));
        QCOMPARE(statusText(), InactiveText);

        // A client that answers at last, to the next Announce.
        remoteDesktop->answerAnnounces = true;
        // The client answers the Announce sent after the next interval.
        clock->advance(Rdp::WindowInformationChannel::AnnounceIntervalMs);
        QTRY_COMPARE(statusText(), ActiveText);
        QVERIFY(hintLabel()->isHidden());
    }

    void destructionSaysGoodbye()
    {
        makeWindow(Session::RemoteConnected);
        window.reset();
        const std::vector<Bytes> writes = clientGot();
        QVERIFY(!writes.empty());
        // Destroying the window writes announce(0) as its last message; clientGot keeps it because
        // it filters only 47.
        QCOMPARE(writes.back(), ChannelMessage::announce(0));
    }
};

QTEST_MAIN(tst_KestoRdp)
#include "tst_kestordp.moc"

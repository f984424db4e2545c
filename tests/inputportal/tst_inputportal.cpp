// Input through the desktop portal, driven against a fake portal on a
// session bus of the test's own: the session's negotiation and its grant,
// the calls each record becomes, and a portal that says no or goes away.

#include "fakeremotedesktopportal.h"
#include "inputrecords.h"
#include "inputsystem_portal_linux.h"
#include "isolatedsettings.h"
#include "loopback.h"
#include "packetizer.h"
#include "receiver.h"
#include "remotedesktopsession_linux.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <atomic>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(std::vector<Input::Record>)
Q_DECLARE_METATYPE(Input::Availability)

namespace {

QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList all;
    for (const char *text : texts)
        all << QString::fromLatin1(text);
    return all;
}

QString storedToken()
{
    return QSettings().value(RemoteDesktopSession::RestoreTokenKey).toString();
}

// The calls of the negotiation, without the input.
QStringList negotiation(const FakeRemoteDesktopPortal &portal)
{
    QStringList calls = portal.calls();
    calls.removeIf([](const QString &call) { return call.contains(QLatin1String("Notify")); });
    return calls;
}

} // namespace

class tst_InputPortal : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void records_data();
    void records();
    void restoreTokenKeptAndReused();
    void refusals_data();
    void refusals();
    void declinedReceiverStillRunsAndPairs();
    void sessionEnds_data();
    void sessionEnds();
    void noPortal();
    void twoThreadsKeepBatchesWhole();

private:
    // A system whose session the portal has granted.
    std::shared_ptr<PortalInputSystem> grantedSystem();

    std::unique_ptr<FakeRemoteDesktopPortal> portal;
};

void tst_InputPortal::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside a D-Bus session of its own");
}

void tst_InputPortal::init()
{
    QSettings().clear();
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    QVERIFY(portal->publish());
}

void tst_InputPortal::cleanup()
{
    portal.reset();
}

std::shared_ptr<PortalInputSystem> tst_InputPortal::grantedSystem()
{
    auto system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
    if (!QTest::qWaitFor([&] { return system->availability() != Input::Availability::Waiting; })
        || system->availability() != Input::Availability::Ready)
        return nullptr;
    return system;
}

void tst_InputPortal::records_data()
{
    using Batch = std::vector<Input::Record>;
    QTest::addColumn<Batch>("batch");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("move") << Batch { mouseRecord(Input::MouseMove, 3, -4) }
                          << lines({ "NotifyPointerMotion 3 -4" });
    QTest::newRow("left click")
        << Batch { mouseRecord(Input::MouseLeftDown), mouseRecord(Input::MouseLeftUp) }
        << lines({ "NotifyPointerButton 272 1", "NotifyPointerButton 272 0" });
    QTest::newRow("right click")
        << Batch { mouseRecord(Input::MouseRightDown), mouseRecord(Input::MouseRightUp) }
        << lines({ "NotifyPointerButton 273 1", "NotifyPointerButton 273 0" });
    // Positive wheel units turn the wheel away from the user: scrolling up.
    QTest::newRow("wheel one notch away") << Batch { mouseRecord(Input::MouseWheel, 0, 0, 120) }
                                          << lines({ "NotifyPointerAxisDiscrete 0 -1" });
    QTest::newRow("wheel three notches towards") << Batch { mouseRecord(Input::MouseWheel, 0, 0, -360) }
                                                 << lines({ "NotifyPointerAxisDiscrete 0 3" });
    QTest::newRow("half notches join")
        << Batch { mouseRecord(Input::MouseWheel, 0, 0, -60), mouseRecord(Input::MouseWheel, 0, 0, -60),
                   mouseRecord(Input::MouseWheel, 0, 0, -60) }
        << lines({ "NotifyPointerAxisDiscrete 0 1" });
    QTest::newRow("remainder of a notch kept")
        << Batch { mouseRecord(Input::MouseWheel, 0, 0, 180), mouseRecord(Input::MouseWheel, 0, 0, 60) }
        << lines({ "NotifyPointerAxisDiscrete 0 -1", "NotifyPointerAxisDiscrete 0 -1" });
    QTest::newRow("letter key") << Batch { keyRecord(0x41, 0), keyRecord(0x41, Input::KeyUp) }
                                << lines({ "NotifyKeyboardKeysym 0x61 1", "NotifyKeyboardKeysym 0x61 0" });
    QTest::newRow("shift") << Batch { keyRecord(0x10, 0) } << lines({ "NotifyKeyboardKeysym 0xffe1 1" });
    QTest::newRow("volume up") << Batch { keyRecord(0xAF, 0), keyRecord(0xAF, Input::KeyUp) }
                               << lines({ "NotifyKeyboardKeysym 0x1008ff13 1",
                                                "NotifyKeyboardKeysym 0x1008ff13 0" });
    QTest::newRow("unmapped virtual key") << Batch { keyRecord(0x07, 0) } << QStringList();
    QTest::newRow("Latin-1 character")
        << Batch { keyRecord(0, Input::KeyUnicode, 0xE9), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xE9) }
        << lines({ "NotifyKeyboardKeysym 0xe9 1", "NotifyKeyboardKeysym 0xe9 0" });
    QTest::newRow("character beyond Latin-1")
        << Batch { keyRecord(0, Input::KeyUnicode, 0x20AC), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0x20AC) }
        << lines({ "NotifyKeyboardKeysym 0x10020ac 1", "NotifyKeyboardKeysym 0x10020ac 0" });
    QTest::newRow("surrogate pair")
        << Batch { keyRecord(0, Input::KeyUnicode, 0xD83D), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xD83D),
                   keyRecord(0, Input::KeyUnicode, 0xDE00), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xDE00) }
        << lines({ "NotifyKeyboardKeysym 0x101f600 1", "NotifyKeyboardKeysym 0x101f600 0" });
    QTest::newRow("lone low surrogate")
        << Batch { keyRecord(0, Input::KeyUnicode, 0xDE00), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xDE00) }
        << QStringList();
    QTest::newRow("scan code Enter")
        << Batch { keyRecord(0, Input::KeyScanCode, 0x1C), keyRecord(0, Input::KeyScanCode | Input::KeyUp, 0x1C) }
        << lines({ "NotifyKeyboardKeycode 28 1", "NotifyKeyboardKeycode 28 0" });
    QTest::newRow("extended scan code keypad Enter")
        << Batch { keyRecord(0, Input::KeyScanCode | Input::KeyExtendedKey, 0x1C) }
        << lines({ "NotifyKeyboardKeycode 96 1" });
    QTest::newRow("scan code of no key") << Batch { keyRecord(0, Input::KeyScanCode, 0x7F) } << QStringList();
}

// Each batch is followed by a move, so that a batch that sends nothing is
// told from one whose calls have not arrived yet.
void tst_InputPortal::records()
{
    QFETCH(std::vector<Input::Record>, batch);
    QFETCH(QStringList, calls);

    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    system->sendInput(batch);
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1) });
    calls << QStringLiteral("NotifyPointerMotion 1 1");
    QTRY_COMPARE(portal->notifications(), calls);
    QCOMPARE(portal->calls().size(), portal->notifications().size() + 3); // nothing outside the session
}

void tst_InputPortal::restoreTokenKeptAndReused()
{
    QVERIFY(grantedSystem());
    QCOMPARE(storedToken(), QStringLiteral("grant-1"));
    // The next start offers the grant back, and keeps the new token.
    QVERIFY(grantedSystem());
    QCOMPARE(storedToken(), QStringLiteral("grant-2"));

    const QStringList calls = negotiation(*portal);
    QCOMPARE(calls.value(1), QStringLiteral("SelectDevices types=3 persist=2 token="));
    QCOMPARE(calls.filter(QStringLiteral("SelectDevices")).value(1),
             QStringLiteral("SelectDevices types=3 persist=2 token=grant-1"));
}

void tst_InputPortal::refusals_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<uint>("startResponse");
    QTest::addColumn<Input::Availability>("availability");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("storedAfter");

    const QString create = QStringLiteral("CreateSession");
    const QString selectFresh = QStringLiteral("SelectDevices types=3 persist=2 token=");
    const QString selectOld = QStringLiteral("SelectDevices types=3 persist=2 token=old");
    const QString start = QStringLiteral("Start");
    const QString close = QStringLiteral("Close");

    QTest::newRow("refused token: asked again without it")
        << "old" << "old" << 0u << Input::Availability::Ready
        << QStringList { create, selectOld, close, create, selectFresh, start } << "grant-1";
    QTest::newRow("refused token, then the user says no: asked once only")
        << "old" << "old" << 1u << Input::Availability::Declined
        << QStringList { create, selectOld, close, create, selectFresh, start, close } << "";
    QTest::newRow("user cancels")
        << "" << "" << 1u << Input::Availability::Declined
        << QStringList { create, selectFresh, start, close } << "";
    QTest::newRow("user cancels despite a token: not asked again, token dropped")
        << "old" << "" << 1u << Input::Availability::Declined
        << QStringList { create, selectOld, start, close } << "";
    QTest::newRow("portal fails without a token: not retried")
        << "" << "" << 2u << Input::Availability::Declined
        << QStringList { create, selectFresh, start, close } << "";
}

void tst_InputPortal::refusals()
{
    QFETCH(QString, stored);
    QFETCH(QString, refused);
    QFETCH(uint, startResponse);
    QFETCH(Input::Availability, availability);
    QFETCH(QStringList, calls);
    QFETCH(QString, storedAfter);

    if (!stored.isEmpty())
        QSettings().setValue(RemoteDesktopSession::RestoreTokenKey, stored);
    portal->refusedToken = refused;
    portal->startResponse = startResponse;

    PortalInputSystem system(QDBusConnection::sessionBus());
    int told = 0;
    system.setAvailabilityListener([&told] { ++told; });
    QCOMPARE(system.availability(), Input::Availability::Waiting);
    QTRY_VERIFY(system.availability() != Input::Availability::Waiting);
    QCOMPARE(system.availability(), availability);
    QVERIFY(told > 0);
    QTRY_COMPARE(negotiation(*portal), calls);
    QCOMPARE(storedToken(), storedAfter);
}

// A user who says no still has a receiver: phones pair and are answered,
// their commands inject nothing, and the window learns why.
void tst_InputPortal::declinedReceiverStillRunsAndPairs()
{
    Receiver::Device device;
    device.id = QStringLiteral("phone");
    device.name = QStringLiteral("Phone");
    setPaired(device, true);

    portal->startResponse = 1;
    auto system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
    const quint16 port = freeUdpPort();
    Receiver receiver(port, system, nullptr);
    QSignalSpy told(&receiver, &Receiver::inputAvailabilityChanged);
    receiver.start();
    QTRY_COMPARE(receiver.inputAvailability(), Input::Availability::Declined);
    QVERIFY(!told.isEmpty());

    auto move = std::make_shared<packetizer::command_mouseupdate>();
    move->delta_x = 5;
    move->delta_y = 5;
    move->left_button = 1;
    packetizer::packet packet;
    packet.version = 2;
    packet.name = "Phone";
    packet.id = "phone";
    packet.kind = 2;
    packet.software_version = 0x12;
    packet.commands = { move };
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);

    QUdpSocket phone;
    QVERIFY(phone.bind(QHostAddress::LocalHost, 0));
    phone.writeDatagram(bytes, QHostAddress::LocalHost, port);
    // The pairing confirmation says the receiver took the datagram in.
    QTRY_VERIFY(phone.hasPendingDatagrams());
    QTRY_VERIFY(receiver.deviceList().value(QStringLiteral("phone")).online);
    QCOMPARE(portal->notifications(), QStringList());
}

void tst_InputPortal::sessionEnds_data()
{
    QTest::addColumn<bool>("vanish");

    QTest::newRow("portal vanishes") << true;
    QTest::newRow("desktop closes the session") << false;
}

void tst_InputPortal::sessionEnds()
{
    QFETCH(bool, vanish);

    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    int told = 0;
    system->setAvailabilityListener([&told] { ++told; });
    if (vanish)
        portal->vanish();
    else
        portal->closeSession();
    QTRY_COMPARE(system->availability(), Input::Availability::Ended);
    QCOMPARE(told, 1);

    // Input after the end goes nowhere, and nothing breaks.
    const int before = portal->calls().size();
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1), keyRecord(0x41, 0) });
    QTest::qWait(50);
    QCOMPARE(portal->calls().size(), before);
}

void tst_InputPortal::noPortal()
{
    portal->vanish();
    PortalInputSystem system(QDBusConnection::sessionBus());
    QTRY_COMPARE(system.availability(), Input::Availability::Unsupported);

    // A portal without a remote keyboard and pointer is no better.
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    portal->deviceTypes = 2;
    QVERIFY(portal->publish());
    PortalInputSystem pointerOnly(QDBusConnection::sessionBus());
    QTRY_COMPARE(pointerOnly.availability(), Input::Availability::Unsupported);
    QCOMPARE(portal->calls(), QStringList());
}

// The receiver thread and the GUI thread send at once: each batch must reach
// the portal in one piece and in its own order.
void tst_InputPortal::twoThreadsKeepBatchesWhole()
{
    constexpr int Batches = 200;
    constexpr int BatchSize = 5;
    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);

    std::atomic<bool> go { false };
    auto sender = [&](int dx) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < Batches; ++i) {
            std::vector<Input::Record> batch;
            for (int step = 0; step < BatchSize; ++step)
                batch.push_back(mouseRecord(Input::MouseMove, dx, step));
            system->sendInput(batch);
        }
    };
    std::thread first(sender, 1);
    std::thread second(sender, 2);
    go = true;
    first.join();
    second.join();

    QTRY_COMPARE(portal->notifications().size(), 2 * Batches * BatchSize);
    const QStringList calls = portal->notifications();
    for (int i = 0; i < calls.size(); i += BatchSize) {
        const QString dx = calls.at(i).section(QLatin1Char(' '), 1, 1);
        for (int step = 0; step < BatchSize; ++step)
            QCOMPARE(calls.at(i + step), QStringLiteral("NotifyPointerMotion %1 %2").arg(dx).arg(step));
    }
}

QTEST_GUILESS_MAIN(tst_InputPortal)
#include "tst_inputportal.moc"

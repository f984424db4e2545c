#include "computername.h"
#include "datagrambuilder.h"
#include "isolatedsettings.h"
#include "loopback.h"
#include "manualclock.h"
#include "packetizer.h"
#include "receiver.h"
#include "receiverharness.h"
#include "recordinginputsystem.h"

#include <QNetworkDatagram>
#include <QSettings>
#include <QUdpSocket>
#include <QtTest>

#include <memory>

using namespace packetizer;

namespace {

const QHostAddress Loopback(QStringLiteral("127.0.0.1"));
const QHostAddress SecondLoopback(QStringLiteral("127.0.0.2"));

// A phone on the loopback network: sends datagrams, collects replies.
struct Phone
{
    explicit Phone(const QHostAddress &address = Loopback)
    {
        const bool bound = socket.bind(address, 0);
        Q_ASSERT(bound);
        Q_UNUSED(bound);
    }

    // Any records as they are, those a phone never sends included.
    QByteArray datagram(const QByteArray &id, int kind, const QVector<command_ptr> &commands = {},
                        const QByteArray &name = "Phone") const
    {
        DeviceOptions phone;
        phone.name = name;
        phone.id = id;
        phone.kind = kind;
        phone.softwareVersion = 0x12;
        return DatagramBuilder(phone).datagram(commands);
    }

    void send(const QByteArray &bytes, quint16 port)
    {
        socket.writeDatagram(bytes, Loopback, port);
    }

    // Everything that has arrived so far; loopback delivery is immediate, so
    // once the receiver has sent, the datagram is here.
    QList<QByteArray> replies()
    {
        QList<QByteArray> all;
        while (socket.hasPendingDatagrams())
            all << socket.receiveDatagram().data();
        return all;
    }

    quint16 port() const { return socket.localPort(); }

    QUdpSocket socket;
};

std::shared_ptr<command_mouseupdate> move(int dx, int dy)
{
    auto update = std::make_shared<command_mouseupdate>();
    update->delta_x = qint16(dx);
    update->delta_y = qint16(dy);
    update->right_button = 0;
    return update;
}

// Written field by field rather than by the codec, so that the replies are
// not checked against the code that made them.
QByteArray ownHeader()
{
    const QByteArray name = QByteArray::fromStdString(computerNameUtf8());
    QByteArray header;
    writer out(header);
    out.write_uint8(2).write_string(name).write_string(name).write_uint8(1).write_uint8(0x32);
    return header;
}

void pair(const QString &id, const QString &name = QStringLiteral("Phone"))
{
    Receiver::Device device;
    device.id = id;
    device.name = name;
    setPaired(device, true);
}

// Whether the kernel holds no unread datagram for the UDP port; tells that
// the receiver has read what was sent, even when it kept no trace of it.
bool receiveQueueEmpty(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields.at(1).endsWith(local))
            return fields.at(4).endsWith(":00000000");
    }
    return false;
}

} // namespace

class tst_Receiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void newUnpairedDeviceIsRegisteredButIgnored();
    void pairedDeviceIsConfirmedAndObeyed();
    void confirmationsAreSpacedOut_data();
    void confirmationsAreSpacedOut();
    void addressChangeNeedsAPause_data();
    void addressChangeNeedsAPause();
    void offlineSweep_data();
    void offlineSweep();
    void ownSweepTakesSilentDeviceOffline();
    void kindIsKeptUntilANonZeroKindArrives();
    void burstIsHandledCompletely();
    void malformedDatagramsLeaveNoTrace_data();
    void malformedDatagramsLeaveNoTrace();
    void remoteSessionIgnoresDatagrams();
    void widgetClickReachesPairedKindTwoDevices_data();
    void widgetClickReachesPairedKindTwoDevices();
    void startupMigratesAndLoadsPairing_data();
    void startupMigratesAndLoadsPairing();
    void bindFailureIsReported_data();
    void bindFailureIsReported();

    void aliasesOfAPairedIdAreNotObeyed_data();
    void aliasesOfAPairedIdAreNotObeyed();
    void pairingWrittenElsewhereTakesEffect();
    void registryKeepsFewUnpairedDevices();
    void listChangesAreBundled_data();
    void listChangesAreBundled();
    void floodOfNewIdsGivesFewLists();
    void heldInputIsReleasedWhenItsDeviceGoes_data();
    void heldInputIsReleasedWhenItsDeviceGoes();

private:
    void startReceiver();
    // Waits until every datagram sent before this call has been handled.
    void settle();
    // Waits until the receiver's thread has handled what was queued for it
    // (timers the clock made due included) and its signals have arrived.
    void handledInReceiverThread();
    // Moves the clock past the list-change interval, so that a change held
    // back for it reaches the window.
    void flushLists();
    Receiver::DeviceList lastList() const { return lists.isEmpty() ? Receiver::DeviceList() : lists.last(); }
    // How often the device's online state differs between consecutive lists.
    int onlineChanges(const QString &id) const;

    std::unique_ptr<IsolatedSettings> settings;
    std::unique_ptr<ReceiverHarness> harness;
    QList<Receiver::DeviceList> lists;
    QStringList errors;
};

void tst_Receiver::initTestCase()
{
    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
    settings = std::make_unique<IsolatedSettings>();
}

void tst_Receiver::init()
{
    QSettings().clear();
    harness = std::make_unique<ReceiverHarness>();
    lists.clear();
    errors.clear();
}

void tst_Receiver::cleanup()
{
    harness->receiver.reset();
    // Lists the old receiver queued must not reach the next test.
    QCoreApplication::sendPostedEvents(this);
    qunsetenv("XRDP_SESSION");
}

void tst_Receiver::startReceiver()
{
    Receiver &receiver = harness->create();
    connect(&receiver, &Receiver::deviceListChanged, this,
            [this](const Receiver::DeviceList &list) { lists << list; }, Qt::QueuedConnection);
    connect(&receiver, &Receiver::communicationError, this,
            [this](const QString &message) { errors << message; }, Qt::QueuedConnection);
    harness->start();
}

void tst_Receiver::settle()
{
    // The marker's list may still wait for the clock (see flushLists()).
    QVERIFY(harness->settle());
    QCoreApplication::sendPostedEvents(this);
}

void tst_Receiver::handledInReceiverThread()
{
    harness->inReceiverThread();
    QCoreApplication::sendPostedEvents(this);
}

void tst_Receiver::flushLists()
{
    harness->clock->advance(Receiver::ListChangeIntervalMs);
    handledInReceiverThread();
}

int tst_Receiver::onlineChanges(const QString &id) const
{
    int changes = 0;
    bool online = false;
    for (const Receiver::DeviceList &list : lists) {
        if (list.value(id).online != online) {
            online = !online;
            ++changes;
        }
    }
    return changes;
}

void tst_Receiver::newUnpairedDeviceIsRegisteredButIgnored()
{
    startReceiver();
    Phone phone;
    phone.send(phone.datagram("abc", 2, { move(5, 5) }), harness->port);
    QTRY_COMPARE(lists.size(), 1);

    const Receiver::Device device = lists.first().value(QStringLiteral("abc"));
    QCOMPARE(device.id, QStringLiteral("abc"));
    QCOMPARE(device.name, QStringLiteral("Phone"));
    QCOMPARE(device.kind, 2);
    QVERIFY(device.online);
    QCOMPARE(device.address, Loopback);
    QCOMPARE(device.port, phone.port());

    settle();
    QCOMPARE(lists.size(), 1); // the marker's change waits for the interval
    flushLists();
    QCOMPARE(lists.size(), 2);
    QVERIFY(phone.replies().isEmpty());
    QVERIFY(harness->input->calls().isEmpty());
    QCOMPARE(harness->receiver->deviceList().keys(), lastList().keys());
    QVERIFY(harness->receiver->anyDeviceOnline());
}

void tst_Receiver::pairedDeviceIsConfirmedAndObeyed()
{
    pair(QStringLiteral("abc"));
    startReceiver();
    QCOMPARE(harness->receiver->deviceList().value(QStringLiteral("abc")).online, false);
    QVERIFY(!harness->receiver->anyDeviceOnline());

    Phone phone;
    auto gesture = std::make_shared<command_gesture>();
    gesture->gesture = PH::GesturePageDown;
    phone.send(phone.datagram("abc", 2, { move(3, -4), gesture, std::make_shared<command_ispaired>() }), harness->port);
    settle();

    // The confirmation, byte for byte.
    QCOMPARE(phone.replies(), QList<QByteArray>() << ownHeader() + QByteArray::fromHex("0100"));
    // Commands in order: the move, then page down (pressed and released).
    const QStringList batches = harness->input->batches();
    QCOMPARE(batches.size(), 2);
    QVERIFY2(batches.at(0).contains(QLatin1String("dx=3 dy=-4")), qPrintable(batches.at(0)));
    QVERIFY2(batches.at(1).contains(QLatin1String("vk=0x22")), qPrintable(batches.at(1)));

    // Unpairing takes effect with the next datagram.
    setPaired(harness->receiver->deviceList().value(QStringLiteral("abc")), false);
    harness->input->clear();
    harness->clock->advance(5000);
    phone.send(phone.datagram("abc", 2, { move(1, 1) }), harness->port);
    settle();
    QVERIFY(phone.replies().isEmpty());
    QVERIFY(harness->input->calls().isEmpty());
}

void tst_Receiver::confirmationsAreSpacedOut_data()
{
    QTest::addColumn<QList<int>>("sendTimes");    // milliseconds from the first datagram
    QTest::addColumn<QList<int>>("repliedTimes");
    QTest::newRow("every 100 ms") << QList<int>{ 0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000 }
                                  << QList<int>{ 0, 1000 };
    QTest::newRow("900 ms is not enough") << QList<int>{ 0, 900, 901 } << QList<int>{ 0, 901 };
    QTest::newRow("header only") << QList<int>{ 0 } << QList<int>{ 0 };
}

void tst_Receiver::confirmationsAreSpacedOut()
{
    QFETCH(QList<int>, sendTimes);
    QFETCH(QList<int>, repliedTimes);

    pair(QStringLiteral("abc"));
    startReceiver();
    Phone phone;
    const qint64 start = harness->clock->elapsedMs();
    QList<int> replied;
    for (int at : sendTimes) {
        harness->clock->set(start + at);
        // Header-only datagrams: no commands, still a sign of life.
        phone.send(phone.datagram("abc", 2), harness->port);
        settle();
        if (!phone.replies().isEmpty())
            replied << at;
    }
    QCOMPARE(replied, repliedTimes);
}

void tst_Receiver::addressChangeNeedsAPause_data()
{
    QTest::addColumn<int>("pause");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("300 ms") << 300 << false;
    QTest::newRow("500 ms") << 500 << false;
    QTest::newRow("501 ms") << 501 << true;
    QTest::newRow("600 ms") << 600 << true;
}

void tst_Receiver::addressChangeNeedsAPause()
{
    QFETCH(int, pause);
    QFETCH(bool, accepted);

    pair(QStringLiteral("abc"));
    startReceiver();
    Phone first;
    Phone second(SecondLoopback);
    first.send(first.datagram("abc", 2), harness->port);
    settle();
    harness->input->clear();

    harness->clock->advance(pause);
    second.send(second.datagram("abc", 2, { move(7, 7) }, "Renamed"), harness->port);
    settle();

    const Receiver::Device device = harness->receiver->deviceList().value(QStringLiteral("abc"));
    QCOMPARE(device.address, accepted ? SecondLoopback : Loopback);
    QCOMPARE(device.name, accepted ? QStringLiteral("Renamed") : QStringLiteral("Phone"));
    QCOMPARE(device.lastSeen, accepted ? harness->clock->elapsedMs() : harness->clock->elapsedMs() - pause);
    QCOMPARE(harness->input->batches().size(), accepted ? 1 : 0);
    flushLists();
    QCOMPARE(lastList().value(QStringLiteral("abc")).name, device.name);
}

void tst_Receiver::offlineSweep_data()
{
    QTest::addColumn<int>("silence");
    QTest::addColumn<bool>("online");
    QTest::newRow("5100 ms") << 5100 << true;
    QTest::newRow("5101 ms") << 5101 << false;
    QTest::newRow("a minute") << 60000 << false;
}

void tst_Receiver::offlineSweep()
{
    QFETCH(int, silence);
    QFETCH(bool, online);

    pair(QStringLiteral("stored"));
    startReceiver();
    Phone phone;
    phone.send(phone.datagram("abc", 2), harness->port);
    settle();
    flushLists(); // so that the sweep's change goes out at once

    // The receiver's own sweep may run at any moment too; it does the same.
    harness->clock->advance(silence - Receiver::ListChangeIntervalMs);
    QMetaObject::invokeMethod(harness->receiver.get(), "offlineVanishedDevices", Qt::BlockingQueuedConnection);
    QMetaObject::invokeMethod(harness->receiver.get(), "offlineVanishedDevices", Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this);
    QCOMPARE(harness->receiver->deviceList().value(QStringLiteral("abc")).online, online);
    QCOMPARE(harness->receiver->deviceList().value(QStringLiteral("stored")).online, false);
    QCOMPARE(lastList().value(QStringLiteral("abc")).online, online);
    QCOMPARE(onlineChanges(QStringLiteral("abc")), online ? 1 : 2);

    // The next datagram brings the device back.
    phone.send(phone.datagram("abc", 2), harness->port);
    settle();
    flushLists();
    QVERIFY(harness->receiver->deviceList().value(QStringLiteral("abc")).online);
    QCOMPARE(onlineChanges(QStringLiteral("abc")), online ? 1 : 3);
}

// The sweep sleeps while nobody is online; a device coming online must wake
// it, each time, or a phone that falls silent would stay listed as online.
// Only the receiver's own timer runs the sweep here: a silent device turns
// offline after more than 5100 ms, and at most one sweep interval later.
void tst_Receiver::ownSweepTakesSilentDeviceOffline()
{
    startReceiver();
    Phone phone;
    for (int round = 0; round < 2; ++round) {
        phone.send(phone.datagram("abc", 2), harness->port);
        settle();
        QVERIFY(harness->receiver->deviceList().value(QStringLiteral("abc")).online);
        int silence = 0;
        while (harness->receiver->deviceList().value(QStringLiteral("abc")).online && silence < 10000) {
            harness->clock->advance(100);
            silence += 100;
            // Returns once the timers that fell due have run.
            QMetaObject::invokeMethod(harness->receiver.get(), [] {}, Qt::BlockingQueuedConnection);
        }
        QVERIFY2(silence > 5100 && silence <= 6100, qPrintable(QString::number(silence)));
    }
}

void tst_Receiver::kindIsKeptUntilANonZeroKindArrives()
{
    startReceiver();
    Phone phone;
    phone.send(phone.datagram("abc", 2), harness->port);
    settle();

    // A version 1 header carries no kind.
    DeviceOptions old;
    old.protocol = 1;
    old.name = "Phone";
    old.id = "abc";
    phone.send(DatagramBuilder(old).datagram(), harness->port);
    settle();
    QCOMPARE(harness->receiver->deviceList().value(QStringLiteral("abc")).kind, 2);

    phone.send(phone.datagram("abc", 5), harness->port);
    settle();
    QCOMPARE(harness->receiver->deviceList().value(QStringLiteral("abc")).kind, 5);
}

// The receiver reads a bounded number of datagrams per turn of its event
// loop; the rest must still be read, in order. (The burst stays within what
// the kernel's default receive buffer holds, so nothing is lost before it.)
void tst_Receiver::burstIsHandledCompletely()
{
    pair(QStringLiteral("abc"));
    startReceiver();
    Phone phone;
    for (int i = 1; i <= 150; ++i)
        phone.send(phone.datagram("abc", 2, { move(i, 0) }), harness->port);
    settle();
    const QStringList batches = harness->input->batches();
    QCOMPARE(batches.size(), 150);
    QVERIFY2(batches.first().contains(QLatin1String("dx=1 ")), qPrintable(batches.first()));
    QVERIFY2(batches.last().contains(QLatin1String("dx=150 ")), qPrintable(batches.last()));
}

void tst_Receiver::malformedDatagramsLeaveNoTrace_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut header") << QByteArray::fromHex("0205414243");
    QTest::newRow("lone type code") << QByteArray::fromHex("0201410142023202");
    QTest::newRow("huge string") << QByteArray::fromHex("02ffffffffffffff41");
}

void tst_Receiver::malformedDatagramsLeaveNoTrace()
{
    QFETCH(QByteArray, datagram);
    pair(QStringLiteral("B"));
    startReceiver();
    Phone phone;
    phone.send(datagram, harness->port);
    settle();
    QCOMPARE(lists.size(), 1); // the marker's
    QVERIFY(!harness->receiver->deviceList().value(QStringLiteral("B")).online);
    QVERIFY(phone.replies().isEmpty());
    QVERIFY(harness->input->calls().isEmpty());
}

void tst_Receiver::remoteSessionIgnoresDatagrams()
{
    pair(QStringLiteral("abc"));
    startReceiver();
    qputenv("XRDP_SESSION", "1");
    Phone phone;
    phone.send(phone.datagram("abc", 2, { move(1, 1) }), harness->port);
    phone.send(phone.datagram("xyz", 2), harness->port);
    // Once the receiver has read them, back in the console session, the
    // next datagram is handled again.
    QTRY_VERIFY(receiveQueueEmpty(harness->port));
    qunsetenv("XRDP_SESSION");
    settle();
    QVERIFY(!harness->receiver->deviceList().contains(QStringLiteral("xyz")));
    QVERIFY(phone.replies().isEmpty());
    QVERIFY(harness->input->calls().isEmpty());
}

void tst_Receiver::widgetClickReachesPairedKindTwoDevices_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("text field") << int(InteractionListenerBase::TextInput) << QByteArray::fromHex("04020100");
    QTest::newRow("elsewhere") << int(InteractionListenerBase::Other) << QByteArray::fromHex("04020000");
}

void tst_Receiver::widgetClickReachesPairedKindTwoDevices()
{
    QFETCH(int, type);
    QFETCH(QByteArray, record);

    pair(QStringLiteral("a-kind2"));
    pair(QStringLiteral("b-kind2"));
    pair(QStringLiteral("c-kind1"));
    pair(QStringLiteral("e-offline"));
    startReceiver();
    Phone a, b(SecondLoopback), c, unpaired, offline;
    offline.send(offline.datagram("e-offline", 2), harness->port);
    settle();
    harness->clock->advance(6000);
    a.send(a.datagram("a-kind2", 2), harness->port);
    b.send(b.datagram("b-kind2", 2), harness->port);
    c.send(c.datagram("c-kind1", 1), harness->port);
    unpaired.send(unpaired.datagram("d-unpaired", 2), harness->port);
    settle();
    QMetaObject::invokeMethod(harness->receiver.get(), "offlineVanishedDevices", Qt::BlockingQueuedConnection);
    for (Phone *phone : { &a, &b, &c, &unpaired, &offline })
        phone->replies(); // drop the confirmations

    QMetaObject::invokeMethod(harness->receiver.get(), "onClicked", Qt::BlockingQueuedConnection,
                              Q_ARG(bool, false),
                              Q_ARG(InteractionListenerBase::WidgetType, InteractionListenerBase::WidgetType(type)),
                              Q_ARG(QPoint, QPoint(10, 10)));
    const QByteArray notice = ownHeader() + record;
    QCOMPARE(a.replies(), QList<QByteArray>() << notice);
    QCOMPARE(b.replies(), QList<QByteArray>() << notice);
    QVERIFY(c.replies().isEmpty());
    QVERIFY(unpaired.replies().isEmpty());
    QVERIFY(offline.replies().isEmpty());
}

void tst_Receiver::startupMigratesAndLoadsPairing_data()
{
    QTest::addColumn<QString>("legacyName");
    QTest::addColumn<QString>("legacyId");
    QTest::addColumn<QStringList>("loaded"); // id=name of every loaded record

    QTest::newRow("both legacy keys") << QStringLiteral("Phone") << QStringLiteral("abc")
                                      << QStringList{ QStringLiteral("abc=Phone"), QStringLiteral("kept=Tablet") };
    QTest::newRow("name only") << QStringLiteral("Phone") << QString()
                               << QStringList{ QStringLiteral("kept=Tablet") };
    QTest::newRow("id only") << QString() << QStringLiteral("abc")
                             << QStringList{ QStringLiteral("kept=Tablet") };
    QTest::newRow("nothing to migrate") << QString() << QString()
                                        << QStringList{ QStringLiteral("kept=Tablet") };
}

void tst_Receiver::startupMigratesAndLoadsPairing()
{
    QFETCH(QString, legacyName);
    QFETCH(QString, legacyId);
    QFETCH(QStringList, loaded);
    {
        QSettings store;
        if (!legacyName.isNull())
            store.setValue(QStringLiteral("pairedDeviceName"), legacyName);
        if (!legacyId.isNull())
            store.setValue(QStringLiteral("pairedDeviceId"), legacyId);
        store.setValue(QStringLiteral("pairedDevices/kept"), QStringLiteral("Tablet"));
        store.setValue(QStringLiteral("pairedDevices/empty"), QString());
    }
    // A device with an empty name cannot be paired.
    Receiver::Device nameless;
    nameless.id = QStringLiteral("nameless");
    setPaired(nameless, true);
    QVERIFY(!isPaired(nameless));

    Receiver receiverUnderTest(freeUdpPort(), harness->input, harness->clock);
    QStringList records;
    const Receiver::DeviceList devices = receiverUnderTest.deviceList();
    for (const Receiver::Device &device : devices) {
        records << device.id + QLatin1Char('=') + device.name;
        QVERIFY(!device.online);
        QCOMPARE(device.lastSeen, Receiver::Never);
        QCOMPARE(device.kind, 0);
    }
    QCOMPARE(records, loaded);

    QSettings store;
    QVERIFY(!store.contains(QStringLiteral("pairedDeviceName")));
    QVERIFY(!store.contains(QStringLiteral("pairedDeviceId")));
    QCOMPARE(store.value(QStringLiteral("pairedDevices/abc")).toString(),
             loaded.contains(QStringLiteral("abc=Phone")) ? QStringLiteral("Phone") : QString());
}

void tst_Receiver::bindFailureIsReported_data()
{
    // How the port is held when the receiver starts; a running receiver is
    // the second user's case, the sharing socket is an older receiver.
    QTest::addColumn<bool>("heldByReceiver");
    QTest::addColumn<int>("holderMode");
    QTest::newRow("another receiver") << true << 0;
    QTest::newRow("a socket of its own") << false << int(QUdpSocket::DontShareAddress);
    QTest::newRow("a socket that shares the port")
        << false << int(QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

void tst_Receiver::bindFailureIsReported()
{
    QFETCH(bool, heldByReceiver);
    QFETCH(int, holderMode);

    QUdpSocket holder;
    quint16 heldPort = 0;
    if (heldByReceiver) {
        startReceiver();
        heldPort = harness->port;
    } else {
        QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::BindMode(holderMode)));
        heldPort = holder.localPort();
    }

    QStringList secondErrors;
    Receiver second(heldPort, harness->input, harness->clock);
    connect(&second, &Receiver::communicationError, this,
            [&secondErrors](const QString &message) { secondErrors << message; }, Qt::QueuedConnection);
    second.start();
    QTRY_COMPARE(secondErrors, QStringList{ QStringLiteral("Cannot listen for incoming network packets.") });

    if (heldByReceiver) {
        // The first receiver keeps every datagram and says nothing.
        settle();
        QVERIFY(errors.isEmpty());
    }
}

void tst_Receiver::aliasesOfAPairedIdAreNotObeyed_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<bool>("obeyed");
    QTest::newRow("the paired id") << QByteArray("abc") << true;
    QTest::newRow("trailing slash") << QByteArray("abc/") << false;
    QTest::newRow("leading slash") << QByteArray("/abc") << false;
    QTest::newRow("doubled slashes") << QByteArray("//abc//") << false;
    QTest::newRow("upper case") << QByteArray("ABC") << false;
    QTest::newRow("backslash") << QByteArray("\\abc") << false;
}

void tst_Receiver::aliasesOfAPairedIdAreNotObeyed()
{
    QFETCH(QByteArray, id);
    QFETCH(bool, obeyed);

    pair(QStringLiteral("abc"));
    startReceiver();
    Phone phone;
    phone.send(phone.datagram(id, 2, { move(1, 1) }), harness->port);
    settle();
    QCOMPARE(phone.replies().size(), obeyed ? 1 : 0);
    QCOMPARE(harness->input->batches().size(), obeyed ? 1 : 0);
}

// Another process (a second window, an editor) writes the store: no
// setPaired call tells the receiver, the store's file does.
void tst_Receiver::pairingWrittenElsewhereTakesEffect()
{
    startReceiver();
    Phone phone;
    const auto confirmed = [&] {
        harness->clock->advance(1000);
        phone.send(phone.datagram("abc", 2), harness->port);
        const bool replied = QTest::qWaitFor([&] { return phone.socket.hasPendingDatagrams(); }, 50);
        phone.replies();
        return replied;
    };
    QVERIFY(!confirmed());

    QSettings().setValue(QStringLiteral("pairedDevices/abc"), QStringLiteral("Phone"));
    QTRY_VERIFY(confirmed());

    QSettings().remove(QStringLiteral("pairedDevices/abc"));
    QTRY_VERIFY(!confirmed() && !confirmed());
}

void tst_Receiver::registryKeepsFewUnpairedDevices()
{
    pair(QStringLiteral("paired-silent"));
    startReceiver();
    Phone phone;
    // Chunks keep the burst within the socket's buffer; each chunk is heard
    // later than the one before, so the first ids are the longest silent.
    constexpr int Chunk = 50;
    const int sent = Receiver::MaxUnpairedDevices + 2 * Chunk;
    for (int i = 0; i < sent; ++i) {
        phone.send(phone.datagram(QByteArray("u") + QByteArray::number(i).rightJustified(4, '0'), 2), harness->port);
        if (i % Chunk == Chunk - 1) {
            settle();
            harness->clock->advance(10);
        }
    }
    settle();

    const Receiver::DeviceList devices = harness->receiver->deviceList();
    QCOMPARE(devices.size(), Receiver::MaxUnpairedDevices + 1);
    QVERIFY(devices.contains(QStringLiteral("paired-silent")));
    QVERIFY(!devices.contains(QStringLiteral("u0000")));
    QVERIFY(devices.contains(QStringLiteral("u%1").arg(sent - 1, 4, 10, QLatin1Char('0'))));
    QVERIFY(devices.contains(harness->lastMarkerId()));
}

void tst_Receiver::listChangesAreBundled_data()
{
    QTest::addColumn<int>("pause"); // milliseconds after the last list
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("249 ms") << 249 << false;
    QTest::newRow("250 ms") << 250 << true;
    // Longer: the first device would go offline, a change of its own.
    QTest::newRow("5 s") << 5000 << true;
}

void tst_Receiver::listChangesAreBundled()
{
    QFETCH(int, pause);
    QFETCH(bool, atOnce);

    startReceiver();
    Phone phone;
    phone.send(phone.datagram("first", 2), harness->port);
    QTRY_COMPARE(lists.size(), 1); // a first change goes at once

    harness->clock->advance(pause);
    phone.send(phone.datagram("second", 2), harness->port);
    QTRY_VERIFY(harness->receiver->deviceList().contains(QStringLiteral("second")));
    if (!atOnce) {
        // Held back until the interval since the first list is over.
        harness->clock->advance(Receiver::ListChangeIntervalMs - pause - 1);
        handledInReceiverThread();
        QCOMPARE(lists.size(), 1);
        harness->clock->advance(1);
    }
    handledInReceiverThread();
    QCOMPARE(lists.size(), 2);
    QVERIFY(lists.last().contains(QStringLiteral("second")));
}

void tst_Receiver::floodOfNewIdsGivesFewLists()
{
    startReceiver();
    Phone phone;
    constexpr int Ids = Receiver::MaxUnpairedDevices; // every one kept
    for (int i = 0; i < Ids; ++i)
        phone.send(phone.datagram("id-" + QByteArray::number(i), 2), harness->port);
    QTRY_COMPARE(harness->receiver->deviceList().size(), Ids);

    // The first id at once, all the others in the one list that is due.
    harness->clock->advance(Receiver::ListChangeIntervalMs);
    handledInReceiverThread();
    QCOMPARE(lists.size(), 2);
    QCOMPARE(lastList().size(), Ids);
}

void tst_Receiver::heldInputIsReleasedWhenItsDeviceGoes_data()
{
    QTest::addColumn<QString>("hold");   // left, right, switch, scancode
    QTest::addColumn<QString>("going");  // offline, unpaired, unpairedElsewhere, stop
    QTest::addColumn<QString>("released");

    const QString leftUp = QStringLiteral("send [mouse dx=0 dy=0 data=0 flags=0x4 extra=0x7]");
    const QString rightUp = QStringLiteral("send [mouse dx=0 dy=0 data=0 flags=0x10 extra=0x7]");
    const QString altUp = QStringLiteral("send [key vk=0x9 scan=0x0 flags=0x2 extra=0x7; key vk=0x12 scan=0x0 flags=0x2 extra=0x7]");
    const QString scanUp = QStringLiteral("send [key vk=0x0 scan=0x1d flags=0xb extra=0x7]");
    for (const char *going : { "offline", "unpaired", "unpairedElsewhere", "stop" }) {
        const QString g = QString::fromLatin1(going);
        QTest::addRow("left button, %s", going) << QStringLiteral("left") << g << leftUp;
        QTest::addRow("right button, %s", going) << QStringLiteral("right") << g << rightUp;
        QTest::addRow("window switch, %s", going) << QStringLiteral("switch") << g << altUp;
        QTest::addRow("scan code and button, %s", going) << QStringLiteral("scancode") << g
                                                          << leftUp + QLatin1Char('\n') + scanUp;
    }
}

void tst_Receiver::heldInputIsReleasedWhenItsDeviceGoes()
{
    QFETCH(QString, hold);
    QFETCH(QString, going);
    QFETCH(QString, released);

    pair(QStringLiteral("holder"));
    pair(QStringLiteral("bystander"));
    startReceiver();
    Phone phone, bystander;
    auto update = move(0, 0);
    update->left_button = hold == QLatin1String("left") || hold == QLatin1String("scancode") ? 1 : 0;
    update->right_button = hold == QLatin1String("right") ? 1 : 0;
    auto gesture = std::make_shared<command_gesture>();
    gesture->gesture = hold == QLatin1String("switch") ? PH::GestureSwitchWindowForward : 0;
    phone.send(phone.datagram("holder", 2, { update, gesture }), harness->port);
    settle();
    if (hold == QLatin1String("scancode"))
        harness->receiver->postScancodeKey(0x1D, false, true, false); // as the remote-desktop glue does
    QVERIFY(!harness->input->batches().isEmpty());
    harness->input->clear();

    // Another paired device leaving releases nothing.
    bystander.send(bystander.datagram("bystander", 2), harness->port);
    settle();
    setPaired(harness->receiver->deviceList().value(QStringLiteral("bystander")), false);
    bystander.send(bystander.datagram("bystander", 2), harness->port);
    settle();
    QCOMPARE(harness->input->batches().join(QLatin1Char('\n')), QString());

    if (going == QLatin1String("offline")) {
        harness->clock->advance(5101);
        QMetaObject::invokeMethod(harness->receiver.get(), "offlineVanishedDevices", Qt::BlockingQueuedConnection);
    } else if (going == QLatin1String("unpaired")) {
        setPaired(harness->receiver->deviceList().value(QStringLiteral("holder")), false);
        // Takes effect no later than the next datagram of any device.
        bystander.send(bystander.datagram("bystander", 2), harness->port);
        settle();
    } else if (going == QLatin1String("unpairedElsewhere")) {
        // Seen by the settings watch in its own time, and each held input
        // goes in a batch of its own: wait for all of them.
        QSettings().remove(QStringLiteral("pairedDevices/holder"));
        QTRY_COMPARE(harness->input->batches().join(QLatin1Char('\n')), released);
    } else {
        harness->receiver.reset();
    }
    QCOMPARE(harness->input->batches().join(QLatin1Char('\n')), released);

    // Released once: the next sweep and the stop add nothing.
    harness->input->clear();
    if (harness->receiver) {
        harness->clock->advance(10000);
        QMetaObject::invokeMethod(harness->receiver.get(), "offlineVanishedDevices", Qt::BlockingQueuedConnection);
        harness->receiver.reset();
    }
    QCOMPARE(harness->input->batches(), QStringList());
}

QTEST_GUILESS_MAIN(tst_Receiver)
#include "tst_receiver.moc"

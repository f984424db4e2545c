/*
 * Tests the reachability checklist: how an interface address is classed, the verdict and text of
 * each checklist line, the bound on heard statistics, how the dialog fills its lines from a live
 * receiver on loopback, and how the Linux firewall probe reads a firewalld-like D-Bus service.
 * Each data-driven test pairs a _data function that fills columns with a test function that
 * fetches them by name. The dialog tests get their firewall answer from FixedFirewall, call
 * checkAgain, then wait for the checked signal before reading any line. The firewalld test serves
 * FakeFirewalld on the session bus and runs the blocking probe on a worker thread while the main
 * thread keeps the event loop going.
 */
#include "datagrambuilder.h"
#include "firewallprobe_linux.h"
#include "isolatedsettings.h"
#include "loopback.h"
#include "manualclock.h"
#include "portownerfactory.h"
#include "reachabilitychecklist.h"
#include "reachabilitydialog.h"
#include "receiver.h"
#include "recordinginputsystem.h"

#include <QApplication>
#include <QFileInfo>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QThread>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

using Line = ReachabilityChecklist::Line;
using Reach = ReachabilityChecklist::Reach;
using Address = ReachabilityChecklist::InterfaceAddress;

// Lets Verdict and Reach travel through QVariant, which QTest::addColumn and QFETCH need for their
// columns.
Q_DECLARE_METATYPE(Line::Verdict)
Q_DECLARE_METATYPE(Reach)

namespace {

Address address(const char *interfaceName, const char *ip, QNetworkInterface::InterfaceType type = QNetworkInterface::Ethernet)
{
    return { QString::fromLatin1(interfaceName), type, type == QNetworkInterface::Loopback,
             QHostAddress(QString::fromLatin1(ip)) };
}

// Answers as the firewall was told to; the seam's stand-in.
class FixedFirewall : public FirewallProbe
{
public:
    // The answer is fixed at construction.
    explicit FixedFirewall(FirewallState answer) : state(std::move(answer)) { }
    // Returns the same stored state on every call, however often the dialog probes.
    FirewallState probe() override { return state; }
    FirewallState state;
};

// Builds a FirewallState in one expression for the data rows; when left out, closedIn and detail
// are empty and serviceInstalled is true.
FirewallState firewall(FirewallState::Kind kind, FirewallState::Opening opening, QStringList closedIn = {},
                       bool serviceInstalled = true, QString detail = {})
{
    FirewallState state;
    state.kind = kind;
    state.opening = opening;
    state.closedIn = closedIn;
    state.serviceInstalled = serviceInstalled;
    state.detail = detail;
    return state;
}

// firewalld's D-Bus interface as far as the probe asks it, with the
// answers firewalld 1.3 gives: zones by name, a{sa{sas}} for the active
// zones, a{sv} zone settings, and INVALID_ZONE for a zone it does not know.
class FakeFirewalld : public QDBusVirtualObject
{
public:
    // The test sets these fields before registering the object, and handleMessage reads them
    // afresh on every call, so a reply always reflects the current row.
    QString defaultZone = QStringLiteral("public");
    QStringList activeZones;
    QStringList services { QStringLiteral("ssh"), QStringLiteral("nolu") };
    QStringList serviceOpenIn;
    QStringList portOpenIn; // 12455/udp
    // Zones named here report the target ACCEPT from getZoneSettings2; all others report
    // "default".
    QStringList acceptingZones;

    // Offers no introspection data; calls are answered directly in handleMessage.
    QString introspect(const QString &) const override { return QString(); }

    // Dispatches on the member name alone, without checking the interface name. An unknown member
    // returns false, leaving the call unhandled. The return value of send tells whether the reply
    // could be queued.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QVariantList arguments = message.arguments();
        QDBusMessage reply;
        if (member == QLatin1String("getDefaultZone")) {
            reply = message.createReply(defaultZone);
        } else if (member == QLatin1String("getActiveZones")) {
            // Each active zone is mapped to an "interfaces" entry holding eth0. This nested map
            // only marshals as a{sa{sas}} because initTestCase registered the type.
            QMap<QString, QMap<QString, QStringList>> zones;
            for (const QString &zone : activeZones)
                zones.insert(zone, { { QStringLiteral("interfaces"), { QStringLiteral("eth0") } } });
            reply = message.createReply(QVariant::fromValue(zones));
        } else if (member == QLatin1String("listServices")) {
            reply = message.createReply(services);
        } else if (member == QLatin1String("queryService")) {
            // Argument 0 is the zone and argument 1 the service. A service missing from services
            // gets the INVALID_SERVICE error rather than false. Otherwise the reply is true only
            // when the zone is in serviceOpenIn, so with services = {ssh} every query for nolu
            // fails.
            if (!services.contains(arguments.value(1).toString()))
                reply = message.createErrorReply(QStringLiteral("org.fedoraproject.FirewallD1.Exception"),
                                                 QStringLiteral("INVALID_SERVICE"));
            else
                reply = message.createReply(serviceOpenIn.contains(arguments.value(0).toString()));
        } else if (member == QLatin1String("queryPort")) {
            // True only for a zone in portOpenIn asked about port "12455" with protocol "udp"; any
            // other port or protocol gives false even in a listed zone.
            reply = message.createReply(portOpenIn.contains(arguments.value(0).toString())
                                        && arguments.value(1).toString() == QLatin1String("12455")
                                        && arguments.value(2).toString() == QLatin1String("udp"));
        } else if (member == QLatin1String("getZoneSettings2")) {
            // The settings map carries only "target"; a default zone of "trusted" listed in
            // acceptingZones yields ACCEPT.
            const QString target = acceptingZones.contains(arguments.value(0).toString()) ? QStringLiteral("ACCEPT")
                                                                                            : QStringLiteral("default");
            reply = message.createReply(QVariantMap { { QStringLiteral("target"), target } });
        } else {
            return false;
        }
        return connection.send(reply);
    }
};

} // namespace

// Holds the test slots; the IsolatedSettings member is built with the test object and lives as
// long as it does.
class tst_reachability : public QObject
{
    Q_OBJECT

    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void reach_data();
    void reach();
    void lines_data();
    void lines();
    void heardIsBounded();
    void dialogTellsWhatTheReceiverHeard();
    void dialogNamesThePortsHolder();
    void firewalld_data();
    void firewalld();
};

// Runs once before any test; without these registrations the fake could not build its
// getActiveZones reply.
void tst_reachability::initTestCase()
{
    qDBusRegisterMetaType<QMap<QString, QStringList>>();
    qDBusRegisterMetaType<QMap<QString, QMap<QString, QStringList>>>();
}

// Expected classes show that the interface name can outweigh the type: docker0 and virbr0 are
// Ethernet with private addresses yet count as Virtual, and wg0, tun0 and tailscale0 with type
// Unknown count as Tunnel.
void tst_reachability::reach_data()
{
    QTest::addColumn<Address>("address");
    QTest::addColumn<Reach>("reach");

    QTest::newRow("wired LAN") << address("enp3s0", "192.168.1.5") << Reach::Lan;
    QTest::newRow("Wi-Fi, 10/8") << address("wlan0", "10.0.0.7", QNetworkInterface::Ieee80211) << Reach::Lan;
    QTest::newRow("loopback") << address("lo", "127.0.0.1", QNetworkInterface::Loopback) << Reach::Loopback;
    QTest::newRow("no DHCP answer") << address("eth0", "169.254.12.3") << Reach::LinkLocal;
    QTest::newRow("WireGuard") << address("wg0", "10.8.0.2", QNetworkInterface::Unknown) << Reach::Tunnel;
    QTest::newRow("OpenVPN tun") << address("tun0", "10.9.0.6", QNetworkInterface::Unknown) << Reach::Tunnel;
    QTest::newRow("PPP link") << address("modem", "100.64.1.1", QNetworkInterface::Ppp) << Reach::Tunnel;
    QTest::newRow("mesh VPN") << address("tailscale0", "100.101.1.2", QNetworkInterface::Unknown) << Reach::Tunnel;
    QTest::newRow("docker bridge") << address("docker0", "172.17.0.1") << Reach::Virtual;
    QTest::newRow("libvirt bridge") << address("virbr0", "192.168.122.1") << Reach::Virtual;
    QTest::newRow("virtual type") << address("dummy0", "192.168.50.1", QNetworkInterface::Virtual) << Reach::Virtual;
}

// Compares reachOf, a static function, with the expected class for each row.
void tst_reachability::reach()
{
    QFETCH(Address, address);
    QFETCH(Reach, reach);
    QCOMPARE(ReachabilityChecklist::reachOf(address), reach);
}

// Each row builds a Line through one of the checklist's static builders and lists the text pieces
// it must hold, in order.
void tst_reachability::lines_data()
{
    QTest::addColumn<Line>("line");
    QTest::addColumn<Line::Verdict>("verdict");
    QTest::addColumn<QStringList>("says"); // pieces the text holds, in order

    const QString program = QStringLiteral("C:\\Program Files\\Nolu\\nolu.exe");
    // Wraps listeningLine for port 12455; error defaults to empty and owner to none, so rows only
    // state what differs.
    auto listening = [](Receiver::Listening::State state, const char *error = "",
                        std::optional<PortOwner> owner = std::nullopt) {
        Receiver::Listening value;
        value.state = state;
        value.error = QString::fromLatin1(error);
        return ReachabilityChecklist::listeningLine(value, 12455, owner);
    };
    QTest::newRow("listening: bound") << listening(Receiver::Listening::Bound) << Line::Fine
                                      << QStringList { QStringLiteral("listens on UDP port 12455") };
    // With no holder known, the text falls back to advice to quit whatever holds the port.
    QTest::newRow("listening: port taken")
        << listening(Receiver::Listening::Failed, "The bound address is already in use") << Line::ActionNeeded
        << QStringList { QStringLiteral("The bound address is already in use"), QStringLiteral("quit it") };
    QTest::newRow("listening: port taken, holder named")
        << listening(Receiver::Listening::Failed, "The bound address is already in use",
                     PortOwner { QStringLiteral("other.exe"), 4242 })
        << Line::ActionNeeded
        << QStringList { QStringLiteral("Nolu cannot listen on UDP port 12455: The bound address is already in use."),
                         QStringLiteral("other.exe (process 4242) uses UDP port 12455; quit it") };
    // The holder's name must appear literally, so %1%2 is not filled in as a placeholder and <b>
    // is not turned into markup.
    QTest::newRow("listening: a holder's name with placeholders")
        << listening(Receiver::Listening::Failed, "in use", PortOwner { QStringLiteral("%1%2 <b>"), 7 })
        << Line::ActionNeeded << QStringList { QStringLiteral("%1%2 <b> (process 7) uses UDP port 12455;") };
    QTest::newRow("listening: not yet") << listening(Receiver::Listening::Starting) << Line::Unknown
                                        << QStringList { QStringLiteral("opening UDP port 12455") };

    // Loopback is left out of the text, and one LAN address is enough for Fine.
    QTest::newRow("networks: LAN, loopback left out")
        << ReachabilityChecklist::networksLine({ address("lo", "127.0.0.1", QNetworkInterface::Loopback),
                                                 address("wlan0", "192.168.1.5") })
        << Line::Fine << QStringList { QStringLiteral("at 192.168.1.5 (wlan0).") };
    QTest::newRow("networks: loopback only")
        << ReachabilityChecklist::networksLine({ address("lo", "127.0.0.1", QNetworkInterface::Loopback) })
        << Line::ActionNeeded << QStringList { QStringLiteral("on no local network") };
    QTest::newRow("networks: link-local only")
        << ReachabilityChecklist::networksLine({ address("eth0", "169.254.3.4") }) << Line::ActionNeeded
        << QStringList { QStringLiteral("on no local network"),
                         QStringLiteral("169.254.3.4 (eth0) without an address from the network") };
    // A VPN beside a LAN address keeps the verdict Fine, but the text still lists the VPN as
    // unreachable and suggests switching it off.
    QTest::newRow("networks: LAN beside a VPN")
        << ReachabilityChecklist::networksLine({ address("eth0", "192.168.1.5"), address("wg0", "10.8.0.2") })
        << Line::Fine
        << QStringList { QStringLiteral("192.168.1.5 (eth0)"), QStringLiteral("cannot reach: 10.8.0.2 (wg0) a VPN"),
                         QStringLiteral("switch the VPN off") };
    // Tunnel and Virtual addresses alone give ActionNeeded, because neither counts as a local
    // network.
    QTest::newRow("networks: VPN and containers only")
        << ReachabilityChecklist::networksLine({ address("tun0", "10.9.0.6"), address("docker0", "172.17.0.1") })
        << Line::ActionNeeded
        << QStringList { QStringLiteral("on no local network"),
                         QStringLiteral("172.17.0.1 (docker0) containers or virtual machines") };

    // Captures program by value, so the lambda stays valid while the rows are built.
    auto firewallLine = [program](const FirewallState &state) {
        return ReachabilityChecklist::firewallLine(state, 12455, program);
    };
    QTest::newRow("firewall: none") << firewallLine(firewall(FirewallState::NoneFound, FirewallState::Open))
                                    << Line::Fine << QStringList { QStringLiteral("Neither firewalld nor ufw") };
    QTest::newRow("firewall: firewalld open")
        << firewallLine(firewall(FirewallState::Firewalld, FirewallState::Open)) << Line::Fine
        << QStringList { QStringLiteral("firewalld allows UDP port 12455") };
    // With the service installed, the advice uses --add-service.
    QTest::newRow("firewall: firewalld closed, service installed")
        << firewallLine(firewall(FirewallState::Firewalld, FirewallState::Closed, { QStringLiteral("public") }))
        << Line::ActionNeeded
        << QStringList { QStringLiteral("zone public"),
                         QStringLiteral("sudo firewall-cmd --permanent --add-service=nolu && sudo firewall-cmd --reload") };
    // Without the service, the advice falls back to --add-port=12455/udp, and the closed zones are
    // joined with ", " in the order given.
    QTest::newRow("firewall: firewalld closed, no service")
        << firewallLine(firewall(FirewallState::Firewalld, FirewallState::Closed,
                                 { QStringLiteral("home"), QStringLiteral("public") }, false))
        << Line::ActionNeeded
        << QStringList { QStringLiteral("zone home, public"),
                         QStringLiteral("sudo firewall-cmd --permanent --add-port=12455/udp && sudo firewall-cmd --reload") };
    // When the rules cannot be read, the verdict is Unknown but the add-service advice is still
    // shown, since serviceInstalled defaults to true.
    QTest::newRow("firewall: firewalld rules for administrators only")
        << firewallLine(firewall(FirewallState::Firewalld, FirewallState::Unknown))
        << Line::Unknown
        << QStringList { QStringLiteral("only be read by an administrator"),
                         QStringLiteral("sudo firewall-cmd --permanent --add-service=nolu && sudo firewall-cmd --reload") };
    QTest::newRow("firewall: ufw") << firewallLine(firewall(FirewallState::Ufw, FirewallState::Unknown))
                                   << Line::Unknown << QStringList { QStringLiteral("sudo ufw allow Nolu") };
    QTest::newRow("firewall: Windows rule in place")
        << firewallLine(firewall(FirewallState::WindowsFirewall, FirewallState::Open)) << Line::Fine
        << QStringList { QStringLiteral("Windows firewall lets phones reach Nolu") };
    QTest::newRow("firewall: Windows rule switched off")
        << firewallLine(firewall(FirewallState::WindowsFirewall, FirewallState::Closed, { QStringLiteral("disabled") }))
        << Line::ActionNeeded
        << QStringList { QStringLiteral("\"Nolu receiver (UDP 12455)\" is switched off"), QStringLiteral("Inbound Rules") };
    QTest::newRow("firewall: Windows rule missing")
        << firewallLine(firewall(FirewallState::WindowsFirewall, FirewallState::Closed, { QStringLiteral("missing") }))
        << Line::ActionNeeded
        << QStringList { QStringLiteral("is missing"),
                         QStringLiteral("netsh advfirewall firewall add rule name=\"Nolu receiver (UDP 12455)\" dir=in "
                                        "action=allow protocol=UDP localport=12455 program=\"C:\\Program Files\\Nolu\\"
                                        "nolu.exe\" profile=private,domain") };
    QTest::newRow("firewall: Windows rules unreadable")
        << firewallLine(firewall(FirewallState::WindowsFirewall, FirewallState::Unknown, {}, false,
                                 QStringLiteral("0x80004001")))
        << Line::Unknown
        << QStringList { QStringLiteral("could not be read (0x80004001)"),
                         QStringLiteral("check the rule \"Nolu receiver (UDP 12455)\"") };
    QTest::newRow("firewall: no answer")
        << firewallLine(firewall(FirewallState::Unanswered, FirewallState::Unknown, {}, false,
                                 QStringLiteral("Did not receive a reply.")))
        << Line::Unknown << QStringList { QStringLiteral("did not answer. Did not receive a reply.") };

    // A default-built HeardStatistics holds no datagrams, which gives ActionNeeded.
    HeardStatistics nothing;
    QTest::newRow("heard: nothing") << ReachabilityChecklist::heardLine(nothing, 1000) << Line::ActionNeeded
                                    << QStringList { QStringLiteral("Nothing heard") };
    HeardStatistics one;
    // Recorded at time 1000 and shown at 4500: 3500 ms appears as "3 s", so the age is cut to
    // whole seconds, not rounded.
    one.record(QHostAddress(QStringLiteral("192.168.1.7")).toIPv4Address(), 1000, HeardStatistics::Outcome::Accepted);
    QTest::newRow("heard: one datagram") << ReachabilityChecklist::heardLine(one, 4500) << Line::Fine
                                         << QStringList { QStringLiteral("Heard 1 datagram(s)"),
                                                          QStringLiteral("from 1 address(es); the last from 192.168.1.7, 3 s ago.") };
    // A copy of one plus two more outcomes. Shown at 3000, the last sender is 0 s old, and the
    // verdict stays Fine even though one datagram could not be read and one was refused; each
    // outcome is counted separately.
    HeardStatistics refused = one;
    refused.record(QHostAddress(QStringLiteral("192.168.1.8")).toIPv4Address(), 2000, HeardStatistics::Outcome::Unreadable);
    refused.record(QHostAddress(QStringLiteral("192.168.1.9")).toIPv4Address(), 3000,
                   HeardStatistics::Outcome::AddressRefused);
    QTest::newRow("heard: refused ones told apart")
        << ReachabilityChecklist::heardLine(refused, 3000) << Line::Fine
        << QStringList { QStringLiteral("Heard 3 datagram(s)"), QStringLiteral("from 3 address(es); the last from 192.168.1.9, 0 s ago."),
                         QStringLiteral("1 could not be read"), QStringLiteral("1 refused") };
}

// Checks the verdict first, then the text pieces.
void tst_reachability::lines()
{
    QFETCH(Line, line);
    QFETCH(Line::Verdict, verdict);
    QFETCH(QStringList, says);
    QCOMPARE(line.verdict, verdict);
    qsizetype from = 0;
    for (const QString &piece : says) {
        // Each piece is searched for from the end of the previous match, so the pieces must appear
        // in the listed order and must not overlap.
        const qsizetype at = line.text.indexOf(piece, from);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("\"%1\" not in \"%2\"").arg(piece, line.text)));
        from = at + piece.size();
    }
}

// 1000 distinct senders with timestamps 1 to 1000, then one of the first again at 2000.
void tst_reachability::heardIsBounded()
{
    HeardStatistics heard;
    for (quint32 sender = 1; sender <= 1000; ++sender)
        heard.record(0x0a000000 + sender, sender, HeardStatistics::Outcome::Accepted);
    heard.record(0x0a000001, 2000, HeardStatistics::Outcome::Accepted); // a remembered one again
    // Every datagram counts, including the repeat, while the number of remembered senders stays
    // capped.
    QCOMPARE(heard.datagrams(), quint64(1001));
    QCOMPARE(heard.senders(), HeardStatistics::MaxRememberedSenders);
    QVERIFY(heard.moreSenders());
    // The repeat becomes the last sender, so a sender already remembered still updates the last
    // sender and the time.
    QCOMPARE(heard.lastSender(), quint32(0x0a000001));
    QCOMPARE(heard.lastHeardAt(), qint64(2000));
    const Line line = ReachabilityChecklist::heardLine(heard, 2000);
    QVERIFY2(line.text.contains(QLatin1String("from more than 16 addresses")), qPrintable(line.text));
}

// The real receiver on loopback: an unpaired phone, a datagram it cannot
// read and one with a borrowed id all count as heard.
void tst_reachability::dialogTellsWhatTheReceiverHeard()
{
    // ManualClock makes the ages exact: the three datagrams are heard before advance(2000), so the
    // Heard line reads "2 s ago".
    const quint16 port = freeUdpPort();
    auto clock = std::make_shared<ManualClock>();
    Receiver receiver(port, std::make_shared<RecordingInputSystem>(), clock);
    receiver.start();
    // Firewalld closed in public, so the Firewall line must ask for --add-service=nolu.
    auto probe = std::make_shared<FixedFirewall>(
        firewall(FirewallState::Firewalld, FirewallState::Closed, { QStringLiteral("public") }));
    ReachabilityDialog dialog(receiver, probe, createPortOwnerLookup());
    // Binding is not assumed to be done when start returns; QTRY keeps the event loop running
    // until the state reads Bound.
    QTRY_COMPARE(receiver.listening().state, Receiver::Listening::Bound);

    QUdpSocket phone;
    QVERIFY(phone.bind(QHostAddress::LocalHost, 0));
    QUdpSocket borrower;
    QVERIFY(borrower.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    DeviceOptions options;
    options.id = QByteArrayLiteral("phone-a");
    options.name = QByteArrayLiteral("<b>Phone</b>");
    DatagramBuilder builder(options);
    // Builds a single Hello from the device options; its HTML-like name must later show up as
    // plain text.
    const QByteArray hello = builder.build({ { DeviceAction::Hello } }).first();
    phone.writeDatagram(hello, QHostAddress::LocalHost, port);
    // Waiting here makes the phone's Hello the accepted one before the borrower sends the same id
    // from another address.
    QTRY_COMPARE(receiver.heard().datagrams(), quint64(1));
    // A datagram the receiver cannot read; it still counts as heard.
    phone.writeDatagram(QByteArray("\x02\xff\xff\xff\xff", 5), QHostAddress::LocalHost, port);
    borrower.writeDatagram(hello, QHostAddress::LocalHost, port);
    // Three datagrams from two addresses: the phone sent two and the borrower one.
    QTRY_COMPARE(receiver.heard().datagrams(), quint64(3));
    clock->advance(2000);

    QSignalSpy checked(&dialog, &ReachabilityDialog::checked);
    // checkAgain starts an asynchronous check. While it runs the Firewall line reads "Checking…",
    // and the test waits up to 5 s for checked.
    dialog.checkAgain();
    QVERIFY(dialog.isChecking());
    QCOMPARE(dialog.lineText(ReachabilityDialog::Firewall), QStringLiteral("Checking…"));
    QVERIFY(checked.wait(5000));

    QCOMPARE(dialog.lineVerdict(ReachabilityDialog::Listening), Line::Fine);
    QCOMPARE(dialog.lineText(ReachabilityDialog::Listening),
             QStringLiteral("Nolu listens on UDP port %1.").arg(port));
    QCOMPARE(dialog.lineVerdict(ReachabilityDialog::Heard), Line::Fine);
    QCOMPARE(dialog.lineText(ReachabilityDialog::Heard),
             QStringLiteral("Heard 3 datagram(s) since Nolu started from 2 address(es); the last from 127.0.0.2, 2 s "
                            "ago. 1 could not be read (the app may use a newer protocol: update Nolu). 1 refused: "
                            "the phone's name came from two addresses at once."));
    QCOMPARE(dialog.lineVerdict(ReachabilityDialog::Firewall), Line::ActionNeeded);
    QVERIFY(dialog.lineText(ReachabilityDialog::Firewall).contains(QLatin1String("--add-service=nolu")));
    // Which networks exist depends on the host, so only that the check reached a verdict is
    // asserted.
    QVERIFY(dialog.lineVerdict(ReachabilityDialog::Networks) != Line::Unknown);
    // Everything a line shows is plain text.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::PlainText);
}

// Another program holds the port (this test, as far as the system can
// tell): the real lookup names it on the Listening line once asked.
void tst_reachability::dialogNamesThePortsHolder()
{
    QUdpSocket holder;
    // Port 0 lets the system pick a free port, and DontShareAddress makes the receiver's bind on
    // it fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    Receiver receiver(holder.localPort(), std::make_shared<RecordingInputSystem>(), std::make_shared<ManualClock>());
    receiver.start();
    // The receiver must have failed before the dialog is built, so the first check already sees a
    // taken port.
    QTRY_COMPARE(receiver.listening().state, Receiver::Listening::Failed);
    ReachabilityDialog dialog(receiver,
                              std::make_shared<FixedFirewall>(firewall(FirewallState::NoneFound, FirewallState::Open)),
                              createPortOwnerLookup());
    QSignalSpy checked(&dialog, &ReachabilityDialog::checked);
    dialog.checkAgain();
    QVERIFY(checked.wait(5000));
    QCOMPARE(dialog.lineVerdict(ReachabilityDialog::Listening), Line::ActionNeeded);
    // The holder is this test process, so the expected text comes from the running executable's
    // file name, its pid and the port held.
    const QString named = QStringLiteral("%1 (process %2) uses UDP port %3; quit it and start Nolu again.")
                              .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                              .arg(QCoreApplication::applicationPid())
                              .arg(holder.localPort());
    QVERIFY2(dialog.lineText(ReachabilityDialog::Listening).endsWith(named),
             qPrintable(dialog.lineText(ReachabilityDialog::Listening)));
    // The once-a-second update keeps the name.
    dialog.showReceiverLines();
    // The refresh rebuilds the receiver lines and must keep the owner found by the check.
    QVERIFY(dialog.lineText(ReachabilityDialog::Listening).endsWith(named));
}

// opening is carried as int, since FirewallState::Opening has no declared metatype.
void tst_reachability::firewalld_data()
{
    QTest::addColumn<QString>("defaultZone");
    QTest::addColumn<QStringList>("activeZones");
    QTest::addColumn<QStringList>("services");
    QTest::addColumn<QStringList>("serviceOpenIn");
    QTest::addColumn<QStringList>("portOpenIn");
    QTest::addColumn<QStringList>("acceptingZones");
    QTest::addColumn<int>("opening");
    QTest::addColumn<QStringList>("closedIn");
    QTest::addColumn<bool>("serviceInstalled");

    const QString pub = QStringLiteral("public");
    const QString home = QStringLiteral("home");
    const QStringList withNolu { QStringLiteral("ssh"), QStringLiteral("nolu") };
    const QStringList withoutNolu { QStringLiteral("ssh") };
    // The service is open in the default zone, so every zone is open.
    QTest::newRow("service open in the default zone")
        << pub << QStringList { pub } << withNolu << QStringList { pub } << QStringList() << QStringList()
        << int(FirewallState::Open) << QStringList() << true;
    // No active zones: only the default zone is asked, and the open port makes up for the missing
    // service.
    QTest::newRow("port open, no service installed")
        << pub << QStringList() << withoutNolu << QStringList() << QStringList { pub } << QStringList()
        << int(FirewallState::Open) << QStringList() << false;
    // Open in home but not in the default zone public gives Closed, with only public in closedIn.
    QTest::newRow("open in one active zone only")
        << pub << QStringList { home, pub } << withNolu << QStringList { home } << QStringList() << QStringList()
        << int(FirewallState::Closed) << QStringList { pub } << true;
    // A zone whose target is ACCEPT counts as open without the service or the port.
    QTest::newRow("trusted zone accepts everything")
        << QStringLiteral("trusted") << QStringList() << withNolu << QStringList() << QStringList()
        << QStringList { QStringLiteral("trusted") } << int(FirewallState::Open) << QStringList() << true;
    // Closed zones are listed with the default zone first and then the active ones: {public,
    // home}.
    QTest::newRow("closed everywhere")
        << pub << QStringList { home } << withoutNolu << QStringList() << QStringList() << QStringList()
        << int(FirewallState::Closed) << QStringList { pub, home } << false;
}

// The probe against firewalld's interface on a private bus, for the zone
// set-ups; tst_firewalld asks the real firewalld.
void tst_reachability::firewalld()
{
    QFETCH(QString, defaultZone);
    QFETCH(QStringList, activeZones);
    QFETCH(QStringList, services);
    QFETCH(QStringList, serviceOpenIn);
    QFETCH(QStringList, portOpenIn);
    QFETCH(QStringList, acceptingZones);
    QFETCH(int, opening);
    QFETCH(QStringList, closedIn);
    QFETCH(bool, serviceInstalled);

    // The probe and the fake share the session bus, so the test fails where no session bus is
    // running.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY(bus.isConnected());
    // Before the service exists: no firewall, and no systemd on this bus to
    // tell of ufw.
    FirewallProbeLinux probe(bus);
    // Probed before the fake registers the service, so this also shows that a missing firewalld
    // service gives NoneFound.
    QCOMPARE(probe.probe().kind, FirewallState::NoneFound);

    // Lives on the stack, so it must be unregistered before the function returns.
    FakeFirewalld fake;
    fake.defaultZone = defaultZone;
    fake.activeZones = activeZones;
    fake.services = services;
    fake.serviceOpenIn = serviceOpenIn;
    fake.portOpenIn = portOpenIn;
    fake.acceptingZones = acceptingZones;
    // The object path is registered before the service name, so a probe can never see the name
    // without the object behind it.
    QVERIFY(bus.registerVirtualObject(QStringLiteral("/org/fedoraproject/FirewallD1"), &fake));
    QVERIFY(bus.registerService(QStringLiteral("org.fedoraproject.FirewallD1")));

    // The probe blocks; it runs on its own thread, as in the dialog.
    FirewallState state;
    // state is captured by reference and read only after the worker has finished. The QTRY loop
    // keeps events flowing on this thread while the worker waits for replies, with a 10 s limit.
    QThread *worker = QThread::create([&] { state = probe.probe(); });
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 10000);
    // Deleted only once finished, as deleting a running QThread is not allowed.
    delete worker;
    bus.unregisterService(QStringLiteral("org.fedoraproject.FirewallD1"));
    bus.unregisterObject(QStringLiteral("/org/fedoraproject/FirewallD1"));

    // Compares every field the probe reports against the row's expectations.
    QCOMPARE(state.kind, FirewallState::Firewalld);
    QCOMPARE(int(state.opening), opening);
    QCOMPARE(state.closedIn, closedIn);
    QCOMPARE(state.serviceInstalled, serviceInstalled);
}

// Creates the application object the dialog tests need for their widgets, then runs every slot in
// order.
QTEST_MAIN(tst_reachability)
#include "tst_reachability.moc"

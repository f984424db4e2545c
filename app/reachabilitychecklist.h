#ifndef NOLU_REACHABILITYCHECKLIST_H
#define NOLU_REACHABILITYCHECKLIST_H

#include "firewallprobe.h"
#include "heardstatistics.h"
#include "portowner.h"
#include "receiver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QString>

// The answer to "why is my phone not listed?": one line for each thing
// that must hold for a phone to be heard, each either fine or saying the
// one thing to do. Pure: the window gathers what the lines are made of.
class ReachabilityChecklist
{
    Q_DECLARE_TR_FUNCTIONS(ReachabilityChecklist)

public:

struct Line
{
    enum Verdict { Fine, ActionNeeded, Unknown };
    Verdict verdict = Unknown;
    QString text; // plain text: addresses in it may come from the network
};

// One address of one network interface, as the system tells it.
struct InterfaceAddress
{
    QString interfaceName;
    QNetworkInterface::InterfaceType type = QNetworkInterface::Unknown;
    bool loopback = false;
    QHostAddress address;
};
static QList<InterfaceAddress> systemAddresses();

// Where an address lies, seen from a phone on the local network.
enum class Reach {
    Lan,       // an ordinary local network address: phones can reach it
    Loopback,  // this computer only
    LinkLocal, // 169.254.x.x: no network gave an address
    Tunnel,    // a VPN: phones are not on it
    Virtual,   // a bridge of containers or virtual machines
};
static Reach reachOf(const InterfaceAddress &address);

// owner: who holds the port, when listening failed and the system tells.
static Line listeningLine(const Receiver::Listening &listening, quint16 port,
                          const std::optional<PortOwner> &owner = std::nullopt);
// Names the program that holds the port, for the line and the listen error.
static QString portOwnerText(quint16 port, const PortOwner &owner);
static Line networksLine(const QList<InterfaceAddress> &addresses);
// program is this executable's path, for the Windows command.
static Line firewallLine(const FirewallState &state, quint16 port, const QString &program);
// now is the receiver's clock reading, in milliseconds.
static Line heardLine(const HeardStatistics &heard, qint64 now);

// The commands the README gives for each firewall.
static QString firewalldCommand(bool serviceInstalled, quint16 port);
static QString ufwCommand();
static QString windowsRuleCommand(quint16 port, const QString &program);
// The rule the Windows installer adds.
static constexpr char WindowsRuleName[] = "Nolu receiver (UDP 12455)";

};

#endif // NOLU_REACHABILITYCHECKLIST_H

#ifndef NOLU_FIREWALLPROBE_H
#define NOLU_FIREWALLPROBE_H

#include <QString>
#include <QStringList>

// What the local firewall does with the phones' datagrams, as far as a
// program without administrator rights can tell.
struct FirewallState
{
    enum Kind {
        NoneFound,        // no firewall this program knows of runs
        Firewalld,
        Ufw,
        WindowsFirewall,
        Unanswered,       // the system did not answer in time, or refused to
    };
    enum Opening {
        Open,             // the phones' port is allowed
        Closed,           // it is not
        Unknown,          // the rules cannot be read
    };
    Kind kind = Unanswered;
    Opening opening = Unknown;
    // firewalld: the zones that do not allow the port. Windows: "missing"
    // or "disabled" for the installer's rule.
    QStringList closedIn;
    // firewalld: whether it knows the service "nolu" the package installs.
    bool serviceInstalled = false;
    QString detail; // the system's own words when it did not answer
};

// Asks the firewall. Blocks, each question bounded in time; called off the
// GUI thread, one call at a time per object.
class FirewallProbe
{
public:
    virtual ~FirewallProbe() = default;
    virtual FirewallState probe() = 0;

    // milliseconds one question to the system may take
    static constexpr int QuestionTimeoutMs = 1000;
};

#endif // NOLU_FIREWALLPROBE_H

#ifndef NOLU_FIREWALLPROBE_LINUX_H
#define NOLU_FIREWALLPROBE_LINUX_H

#include "firewallprobe.h"

#include <QDBusConnection>

// Asks firewalld over its D-Bus interface and systemd for ufw's unit, both
// on the system bus; neither needs administrator rights. firewalld tells
// its rules to any user, ufw does not: of ufw only whether it runs is known.
class FirewallProbeLinux : public FirewallProbe
{
public:
    // The bus to ask; tests give a private one.
    explicit FirewallProbeLinux(const QDBusConnection &bus);

    FirewallState probe() override;

    static constexpr char FirewalldService[] = "org.fedoraproject.FirewallD1";
    // The firewalld service and ufw application the package installs.
    static constexpr char ServiceName[] = "nolu";

private:
    FirewallState probeFirewalld();
    bool ufwRuns();

    QDBusConnection bus;
};

#endif // NOLU_FIREWALLPROBE_LINUX_H

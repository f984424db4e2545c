#ifndef NOLU_FIREWALLPROBE_WIN_H
#define NOLU_FIREWALLPROBE_WIN_H

#include "firewallprobe.h"

// Asks the Windows firewall through its COM interface (INetFwPolicy2)
// whether it is on for the current network profiles and whether the rule
// that the installer adds exists, is enabled and names this program.
// Reading the rules needs no administrator rights.
class FirewallProbeWin : public FirewallProbe
{
public:
    FirewallState probe() override;
};

#endif // NOLU_FIREWALLPROBE_WIN_H

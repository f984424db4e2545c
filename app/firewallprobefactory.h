#ifndef NOLU_FIREWALLPROBEFACTORY_H
#define NOLU_FIREWALLPROBEFACTORY_H

#include <memory>

class FirewallProbe;

// The firewall of the system the program runs on.
std::unique_ptr<FirewallProbe> createFirewallProbe();

#endif // NOLU_FIREWALLPROBEFACTORY_H

#ifndef NOLU_PORTOWNER_WIN_H
#define NOLU_PORTOWNER_WIN_H

#include "portowner.h"

// Finds the process bound to the port in the system's UDP tables
// (GetExtendedUdpTable with owner process ids, IPv4 and IPv6) and its
// executable's name. The names of processes this user may not query (other
// users' elevated programs, system services) stay unknown.
class PortOwnerWin : public PortOwnerLookup
{
public:
    std::optional<PortOwner> udpPortOwner(quint16 port) override;
};

#endif // NOLU_PORTOWNER_WIN_H

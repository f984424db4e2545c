#ifndef NOLU_PORTOWNER_LINUX_H
#define NOLU_PORTOWNER_LINUX_H

#include "portowner.h"

#include <QByteArray>
#include <QList>

// Finds the socket bound to the port in the kernel's tables (/proc/net/udp
// and udp6) and the process that has it open among /proc/<pid>/fd. The fd
// folders of other users' processes are readable only by root: their
// programs stay unnamed.
class PortOwnerLinux : public PortOwnerLookup
{
public:
    std::optional<PortOwner> udpPortOwner(quint16 port) override;

    // The inodes of the sockets bound to port in the text of /proc/net/udp
    // or /proc/net/udp6. Lines it cannot read are skipped.
    static QList<quint64> socketInodes(const QByteArray &table, quint16 port);

    // The kernel's tables hold a line of about 130 bytes per socket; more
    // than this many bytes of them are not read.
    static constexpr qint64 MaxTableBytes = 8 * 1024 * 1024;
};

#endif // NOLU_PORTOWNER_LINUX_H

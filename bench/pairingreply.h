#ifndef NOLU_BENCH_PAIRINGREPLY_H
#define NOLU_BENCH_PAIRINGREPLY_H

#include "packetizer.h"

#include <QByteArray>

// Whether a datagram from the receiver holds a pairing confirmation.
inline bool isPairingConfirmation(const QByteArray &datagram)
{
    packetizer::packet packet;
    packetizer::reader in(datagram);
    packet.decode(in);
    if (in.overrun())
        return false;
    for (const packetizer::command_ptr &command : std::as_const(packet.commands)) {
        if (command->type() == packetizer::command_ispaired::Type)
            return true;
    }
    return false;
}

#endif // NOLU_BENCH_PAIRINGREPLY_H

#ifndef NOLU_HEARDSTATISTICS_H
#define NOLU_HEARDSTATISTICS_H

#include <QtGlobal>

#include <array>
#include <limits>

// What the port has heard since start, for the answer to "why is my phone
// not listed?": every datagram counts, from paired and unpaired phones
// alike, and so do the ones the receiver refuses. Anyone on the network can
// send, so each counter stops at its maximum and only the first
// MaxRememberedSenders addresses are told apart; the memory is the same
// however many senders there are. A plain value; the receiver guards its
// copy with a lock.
class HeardStatistics
{
public:
    enum class Outcome {
        Accepted,       // read and taken into the registry
        Unreadable,     // not a datagram of a protocol version this receiver reads
        AddressRefused, // an id that another address used a moment ago
    };

    // Distinct senders told apart; more are counted as "more".
    static constexpr int MaxRememberedSenders = 16;
    // milliseconds of the receiver's clock; no datagram yet
    static constexpr qint64 Never = std::numeric_limits<qint64>::min();

    void record(quint32 ipv4, qint64 at, Outcome outcome);

    quint64 datagrams() const { return all; }
    quint64 unreadable() const { return unreadableCount; }
    quint64 addressRefused() const { return addressRefusedCount; }
    // Distinct senders, at most MaxRememberedSenders.
    int senders() const { return rememberedCount; }
    // Some sender beyond the remembered ones was heard.
    bool moreSenders() const { return overflow; }
    quint32 lastSender() const { return last; }
    qint64 lastHeardAt() const { return lastAt; }

private:
    quint64 all = 0;
    quint64 unreadableCount = 0;
    quint64 addressRefusedCount = 0;
    std::array<quint32, MaxRememberedSenders> remembered {};
    int rememberedCount = 0;
    bool overflow = false;
    quint32 last = 0;
    qint64 lastAt = Never;
};

#endif // NOLU_HEARDSTATISTICS_H

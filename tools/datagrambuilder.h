#ifndef NOLU_DATAGRAMBUILDER_H
#define NOLU_DATAGRAMBUILDER_H

#include "deviceoptions.h"
#include "packetizer.h"

#include <QByteArray>
#include <QVector>

// Turns the actions of one run into the datagrams a phone would send. The
// tests and benchmarks that play a phone build their datagrams here too.
//
// Version 2 and 3: consecutive record actions share a datagram, in order.
// Version 1: every mouse update is a datagram of its own, since that header
// carries exactly one. "hello" and "raw" always stand alone.
//
// Like the phone, every mouse update carries the current state of both
// buttons: a button pressed by one action stays held in the updates that
// follow until an action releases it.
class DatagramBuilder
{
public:
    // Keeps a datagram within one Ethernet frame, as the phone's are.
    static constexpr int MaxDatagramBytes = 1400;

    explicit DatagramBuilder(const DeviceOptions &options);

    QVector<QByteArray> build(const QVector<DeviceAction> &actions);
    // One datagram of the run's header with these records as they are, for
    // records whose fields no action reaches and for the header alone.
    QByteArray datagram(const QVector<packetizer::command_ptr> &records = {}) const;

private:
    packetizer::packet header() const;
    std::shared_ptr<packetizer::command_mouseupdate> mouseUpdate() const;
    void add(const packetizer::command_ptr &record);
    void flush();
    static QByteArray encode(const packetizer::packet &packet);

    const DeviceOptions options;
    QVector<QByteArray> datagrams;
    packetizer::packet pending;
    int pendingBytes = 0;
    int headerBytes = 0;
    int leftButton = 0;
    int rightButton = 0;
};

#endif // NOLU_DATAGRAMBUILDER_H

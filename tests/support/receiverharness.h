#ifndef NOLU_TEST_RECEIVERHARNESS_H
#define NOLU_TEST_RECEIVERHARNESS_H

#include "manualclock.h"
#include "receiver.h"
#include "recordinginputsystem.h"

#include <QUdpSocket>

#include <functional>
#include <memory>

// A receiver of the test's own, as the window runs it but without the
// window: on a free loopback port, with a manual clock and a recording input
// system, its thread running. Time moves only when the test moves it.
class ReceiverHarness
{
public:
    ReceiverHarness();
    ~ReceiverHarness();

    // Makes the receiver, which reads the pairings stored by then; connect
    // to its signals before start().
    Receiver &create();
    // Starts its thread and returns once the thread's event loop runs, that
    // is once the socket is bound; creates the receiver first if need be.
    void start();

    // Runs `call` in the receiver's thread and returns after it.
    void inReceiverThread(const std::function<void()> &call = [] {});
    // Moves the clock and returns once the timers that fell due have run.
    void advance(qint64 ms);
    // Waits until the receiver has handled every datagram sent to it before
    // this call: a datagram of a new id ("~marker-<n>"), sent last, is
    // registered after all of them, since the receiver reads its one socket
    // in order. The list with the marker may still wait for the clock.
    // False when the marker never arrives.
    bool settle();
    // The id of the marker that settle() sent last.
    QString lastMarkerId() const { return QStringLiteral("~marker-%1").arg(markers); }

    const std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    const std::shared_ptr<RecordingInputSystem> input = std::make_shared<RecordingInputSystem>();
    const quint16 port;
    std::unique_ptr<Receiver> receiver;

private:
    QUdpSocket markerSocket;
    int markers = 0;
};

#endif // NOLU_TEST_RECEIVERHARNESS_H

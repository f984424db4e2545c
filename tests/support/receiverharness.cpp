#include "receiverharness.h"

#include "datagrambuilder.h"
#include "loopback.h"

#include <QTest>

namespace {

// milliseconds: a generous bound for a datagram on a loaded machine
constexpr int MarkerBoundMs = 5000;

} // namespace

ReceiverHarness::ReceiverHarness()
    : port(freeUdpPort())
{
    markerSocket.bind(QHostAddress::LocalHost, 0);
}

ReceiverHarness::~ReceiverHarness() = default;

Receiver &ReceiverHarness::create()
{
    receiver = std::make_unique<Receiver>(port, input, clock);
    return *receiver;
}

void ReceiverHarness::start()
{
    if (!receiver)
        create();
    receiver->start();
    inReceiverThread();
}

void ReceiverHarness::inReceiverThread(const std::function<void()> &call)
{
    QMetaObject::invokeMethod(receiver.get(), call, Qt::BlockingQueuedConnection);
}

void ReceiverHarness::advance(qint64 ms)
{
    clock->advance(ms);
    inReceiverThread();
}

bool ReceiverHarness::settle()
{
    ++markers;
    const QString id = lastMarkerId();
    DeviceOptions marker;
    marker.name = "Phone";
    marker.id = id.toLatin1();
    // A kind that takes no notices: the marker gets no datagram back.
    marker.kind = 0;
    markerSocket.writeDatagram(DatagramBuilder(marker).datagram({}), QHostAddress::LocalHost, port);
    if (!QTest::qWaitFor([&] { return receiver->deviceList().contains(id); }, MarkerBoundMs))
        return false;
    inReceiverThread();
    return true;
}

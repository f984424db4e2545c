#include "baredrain.h"

#include "packetizer.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <pthread.h>

BareDrain::~BareDrain()
{
    quit();
    wait();
}

bool BareDrain::waitUntilBound()
{
    while (bound.load() < 0)
        QThread::msleep(1);
    return bound.load() == 1;
}

double BareDrain::cpuSeconds() const
{
    if (!haveClock.load())
        return 0;
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BareDrain::run()
{
    if (pthread_getcpuclockid(pthread_self(), &clock) == 0)
        haveClock.store(true);

    packetizer::packet confirmation;
    confirmation.version = 2;
    confirmation.kind = 1;
    confirmation.commands.append(std::make_shared<packetizer::command_ispaired>());
    QByteArray reply;
    packetizer::writer out(reply);
    confirmation.encode(out);

    QUdpSocket socket;
    const bool ok = socket.bind(QHostAddress::LocalHost, port);
    bound.store(ok ? 1 : 0);
    if (!ok)
        return;
    // The same reading as the receiver's: whole datagrams with their sender.
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (count.fetch_add(1, std::memory_order_relaxed) == 0)
                socket.writeDatagram(reply, datagram.senderAddress(), quint16(datagram.senderPort()));
        }
    }, Qt::DirectConnection);
    exec();
}

#ifndef NOLU_TEST_LOOPBACK_H
#define NOLU_TEST_LOOPBACK_H

#include <QHostAddress>
#include <QUdpSocket>

// A UDP port nobody holds right now, for a receiver of the test's own.
inline quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress);
    return probe.localPort();
}

#endif // NOLU_TEST_LOOPBACK_H

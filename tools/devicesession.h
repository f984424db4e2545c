#ifndef NOLU_DEVICESESSION_H
#define NOLU_DEVICESESSION_H

#include "deviceoptions.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <cstdio>

// One run of nolu-device on the network: sends the datagrams --repeat times
// from one socket, --interval apart, prints every reply that reaches that
// socket, and listens --wait milliseconds after the last datagram.
class DeviceSession : public QObject
{
    Q_OBJECT

public:
    // Without a pause, this many datagrams go out before replies are read.
    static constexpr int BurstSize = 256;

    DeviceSession(const DeviceOptions &options, const QVector<QByteArray> &datagrams,
                  std::FILE *out, std::FILE *err, QObject *parent = nullptr);

    // Finds the receiver's address and opens the socket; false (with a
    // message on err) if either fails.
    bool start();

Q_SIGNALS:
    // 0: all sent, and enough replies if some were asked for; 1 otherwise.
    void finished(int exitCode);

private Q_SLOTS:
    void onReadyRead();
    void onSendTimerTimeout();
    void onWaitTimerTimeout();

private:
    bool resolveTarget();
    bool sendNext();
    void finish();

    const DeviceOptions options;
    const QVector<QByteArray> datagrams;
    std::FILE *const out;
    std::FILE *const err;

    QUdpSocket socket;
    QTimer sendTimer;
    QTimer waitTimer;
    QHostAddress target;

    qint64 total = 0; // datagrams to send: repeat × datagrams.size()
    qint64 sent = 0;
    qint64 bytesSent = 0;
    qint64 failedSends = 0;
    QString lastSendError;
    int replies = 0;
    bool sending = false;
    bool done = false;
};

#endif // NOLU_DEVICESESSION_H

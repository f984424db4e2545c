#include "devicesession.h"

#include "replyformatter.h"

#include <QHostInfo>
#include <QNetworkDatagram>

DeviceSession::DeviceSession(const DeviceOptions &runOptions, const QVector<QByteArray> &toSend,
                             std::FILE *output, std::FILE *errors, QObject *parent)
    : QObject(parent)
    , options(runOptions)
    , datagrams(toSend)
    , out(output)
    , err(errors)
{
    total = qint64(options.repeat) * datagrams.size();
    sendTimer.setTimerType(Qt::PreciseTimer);
    sendTimer.setInterval(options.intervalMs);
    waitTimer.setSingleShot(true);
    connect(&socket, &QUdpSocket::readyRead, this, &DeviceSession::onReadyRead);
    connect(&sendTimer, &QTimer::timeout, this, &DeviceSession::onSendTimerTimeout);
    connect(&waitTimer, &QTimer::timeout, this, &DeviceSession::onWaitTimerTimeout);
}

bool DeviceSession::start()
{
    if (!resolveTarget())
        return false;
    // Replies come back to the port the datagrams leave from.
    if (!socket.bind(QHostAddress::AnyIPv4, 0)) {
        std::fprintf(err, "nolu-device: cannot open a UDP socket: %s\n", qPrintable(socket.errorString()));
        return false;
    }
    sending = true;
    // The first datagram leaves at once, later ones --interval apart.
    onSendTimerTimeout();
    if (sending)
        sendTimer.start();
    return true;
}

bool DeviceSession::resolveTarget()
{
    if (target.setAddress(options.host) && target.protocol() == QAbstractSocket::IPv4Protocol)
        return true;
    // The receiver listens on IPv4 only.
    const QHostInfo info = QHostInfo::fromName(options.host);
    for (const QHostAddress &address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            target = address;
            return true;
        }
    }
    std::fprintf(err, "nolu-device: no IPv4 address for host %s\n", qPrintable(options.host));
    return false;
}

void DeviceSession::onSendTimerTimeout()
{
    const int burst = options.intervalMs > 0 ? 1 : BurstSize;
    for (int i = 0; i < burst && sendNext(); ++i) {
    }
    if (sent < total)
        return;

    sendTimer.stop();
    sending = false;
    if (options.waitMs > 0 && !(options.replies > 0 && replies >= options.replies))
        waitTimer.start(options.waitMs);
    else
        finish();
}

bool DeviceSession::sendNext()
{
    if (sent >= total)
        return false;
    const QByteArray &datagram = datagrams.at(int(sent % datagrams.size()));
    if (socket.writeDatagram(datagram, target, options.port) == datagram.size()) {
        bytesSent += datagram.size();
    } else {
        ++failedSends;
        lastSendError = socket.errorString();
    }
    ++sent;
    return true;
}

void DeviceSession::onReadyRead()
{
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        if (!datagram.isValid())
            continue;
        const QString from = QStringLiteral("%1:%2").arg(datagram.senderAddress().toString()).arg(datagram.senderPort());
        const QStringList lines = ReplyFormatter::describe(datagram.data(), from);
        for (const QString &line : lines)
            std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
        std::fflush(out);
        ++replies;
    }
    if (!sending && !done && options.replies > 0 && replies >= options.replies) {
        waitTimer.stop();
        finish();
    }
}

void DeviceSession::onWaitTimerTimeout()
{
    finish();
}

void DeviceSession::finish()
{
    if (done)
        return;
    done = true;
    // Whatever arrived while the last datagrams went out is still shown.
    onReadyRead();

    std::fprintf(err, "nolu-device: sent %lld datagram(s), %lld bytes, to %s:%u; %d repl%s\n",
                 sent - failedSends, bytesSent, qPrintable(target.toString()), unsigned(options.port),
                 replies, replies == 1 ? "y" : "ies");
    int exitCode = 0;
    if (failedSends > 0) {
        std::fprintf(err, "nolu-device: %lld datagram(s) could not be sent: %s\n",
                     failedSends, qPrintable(lastSendError));
        exitCode = 1;
    }
    if (options.replies > 0 && replies < options.replies) {
        std::fprintf(err, "nolu-device: expected %d repl%s within %d ms, got %d\n", options.replies,
                     options.replies == 1 ? "y" : "ies", options.waitMs, replies);
        exitCode = 1;
    }
    Q_EMIT finished(exitCode);
}

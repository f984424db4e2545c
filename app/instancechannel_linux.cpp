#include "instancechannel_linux.h"

#include <QDir>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr char Acknowledgement = '\x01';
constexpr int FrameHeaderBytes = 4;

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

QString currentUserName()
{
    const uid_t uid = getuid();
    if (const passwd *entry = getpwuid(uid)) {
        if (entry->pw_name && *entry->pw_name)
            return QString::fromLocal8Bit(entry->pw_name);
    }
    return QString::number(uid);
}

// Socket names are file names: keep letters, digits and a few safe marks,
// and encode the rest so that different sessions never map to one name.
QString fileNamePart(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

} // namespace

LocalSocketInstanceChannel::LocalSocketInstanceChannel(const QString &socketPath)
    : path(socketPath)
    , lock(socketPath + QStringLiteral(".lock"))
{
    // An instance runs for days: only a dead owner makes the lock stale.
    lock.setStaleLockTime(0);
    connect(&server, &QLocalServer::newConnection, this, &LocalSocketInstanceChannel::onNewConnection);
}

LocalSocketInstanceChannel::~LocalSocketInstanceChannel()
{
    server.close();
}

QString LocalSocketInstanceChannel::socketName(const QString &id, const QString &user, const QString &session)
{
    QString name = fileNamePart(id) + QLatin1Char('-') + fileNamePart(user);
    if (!session.isEmpty())
        name += QLatin1Char('-') + fileNamePart(session);
    return name;
}

QString LocalSocketInstanceChannel::desktopSession(const QProcessEnvironment &environment)
{
    QString display = environment.value(QStringLiteral("DISPLAY"));
    if (!display.isEmpty()) {
        // ":0" and ":0.0" are one X server; the screen does not make a session.
        const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
        const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
        if (colon >= 0 && dot > colon)
            display.truncate(dot);
        return display;
    }
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (!wayland.isEmpty())
        return wayland;
    return environment.value(QStringLiteral("XDG_SESSION_ID"));
}

QString LocalSocketInstanceChannel::defaultSocketPath(const QString &id)
{
    // The runtime folder belongs to the user alone (mode 0700), so nobody
    // else can take the name or listen in.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QString name = socketName(id, currentUserName(), desktopSession(QProcessEnvironment::systemEnvironment()));
    return QDir(folder).filePath(name);
}

bool LocalSocketInstanceChannel::deliver(const std::u16string &message, int timeoutMs)
{
    const QByteArray text = QString::fromStdU16String(message).toUtf8();
    QByteArray frame(FrameHeaderBytes, '\0');
    qToBigEndian(quint32(text.size()), frame.data());
    frame += text;

    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Nobody holds the lock: no instance runs, this one is the first.
        if (lock.tryLock(0))
            return false;
        if (sendTo(frame, deadline))
            return true;
        if (deadline.hasExpired())
            return false;
        // The lock holder may still be on its way to listening.
        QThread::msleep(RetryIntervalMs);
    }
}

bool LocalSocketInstanceChannel::sendTo(const QByteArray &frame, const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remainingMs(deadline)))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    }
    char answer = 0;
    return socket.getChar(&answer) && answer == Acknowledgement;
}

void LocalSocketInstanceChannel::listen(MessageHandler messageHandler)
{
    handler = std::move(messageHandler);
    if (!lock.isLocked() && !lock.tryLock(0)) {
        // Another instance holds the lock but did not answer in time.
        qWarning("Another instance owns %s and does not answer; this one will not receive messages.",
                 qPrintable(path));
        return;
    }
    // Holding the lock, any socket file found here is a crashed instance's.
    QLocalServer::removeServer(path);
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(path))
        qWarning("Cannot listen at %s: %s", qPrintable(path), qPrintable(server.errorString()));
}

void LocalSocketInstanceChannel::onNewConnection()
{
    while (QLocalSocket *socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        readMessage(socket);
    }
}

void LocalSocketInstanceChannel::readMessage(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < FrameHeaderBytes)
        return;
    const QByteArray header = socket->peek(FrameHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData());
    if (length > quint32(MaxMessageBytes)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < FrameHeaderBytes + qint64(length))
        return;
    socket->skip(FrameHeaderBytes);
    const QString message = QString::fromUtf8(socket->read(length));
    if (handler)
        handler(message.toStdU16String());
    socket->putChar(Acknowledgement);
    socket->disconnectFromServer();
}

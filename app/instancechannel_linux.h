#ifndef NOLU_INSTANCECHANNEL_LINUX_H
#define NOLU_INSTANCECHANNEL_LINUX_H

#include "instancechannel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalSocket;
class QProcessEnvironment;

// Instances meet at a local socket in the user's runtime folder. A lock file
// beside it decides which start is the first: the lock holder listens, every
// other start connects and hands over its message. The lock of a crashed
// instance is taken over, and its left-over socket replaced.
//
// On the socket a message travels as a 32-bit big-endian byte count and the
// text in UTF-8; the first instance answers with one byte once it has taken it.
class LocalSocketInstanceChannel : public QObject, public InstanceChannel
{
    Q_OBJECT

public:
    explicit LocalSocketInstanceChannel(const QString &socketPath);
    ~LocalSocketInstanceChannel() override;

    bool deliver(const std::u16string &message, int timeoutMs) override;
    void listen(MessageHandler handler) override;

    QString socketPath() const { return path; }

    // Per user and per desktop session, so that two sessions of one user
    // each run their own first instance.
    static QString socketName(const QString &id, const QString &user, const QString &session);
    // The X display without its screen number, else the Wayland display, else
    // the login session; empty when the environment names none of them.
    static QString desktopSession(const QProcessEnvironment &environment);
    static QString defaultSocketPath(const QString &id);

    static constexpr int MaxMessageBytes = 64 * 1024;

private:
    void onNewConnection();
    void readMessage(QLocalSocket *socket);
    bool sendTo(const QByteArray &frame, const QDeadlineTimer &deadline);

    // milliseconds between attempts while the first instance is starting up
    static constexpr int RetryIntervalMs = 20;

    const QString path;
    QLockFile lock;
    QLocalServer server;
    MessageHandler handler;
};

#endif // NOLU_INSTANCECHANNEL_LINUX_H

#ifndef NOLU_BENCH_LOOPBACKSENDER_H
#define NOLU_BENCH_LOOPBACKSENDER_H

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

// Plays the phone for the loopback benchmark: first makes sure the receiver
// knows it as paired, then sends the same mouse update as fast as it can
// until stopped.
class LoopbackSender
{
public:
    virtual ~LoopbackSender() = default;

    // Starts sending; true once the receiver has confirmed the pairing.
    virtual bool start(int timeoutMs) = 0;
    virtual void stop() = 0;
    // Datagrams handed to the socket so far, or -1 if the sender cannot tell.
    virtual std::int64_t sent() const = 0;
    virtual QString description() const = 0;
};

struct LoopbackPhone
{
    quint16 port = 0;
    QByteArray name;
    QByteArray id;
};

// A thread of this process that encodes with the codec and sends, at most
// perSecond datagrams a second (0: as fast as the socket takes them).
std::unique_ptr<LoopbackSender> createThreadSender(const LoopbackPhone &phone, int perSecond);
// The nolu-device program.
std::unique_ptr<LoopbackSender> createDeviceSender(const LoopbackPhone &phone, const QString &program);

#endif // NOLU_BENCH_LOOPBACKSENDER_H

#ifndef NOLU_BENCH_BAREDRAIN_H
#define NOLU_BENCH_BAREDRAIN_H

#include <QThread>

#include <atomic>
#include <cstdint>
#include <ctime>

// The yardstick of the loopback benchmark: a thread that only empties a UDP
// socket, the way the receiver's thread reads it but without decoding,
// registry or input. It answers the first datagram with a pairing
// confirmation, so that the same sender can start against it.
class BareDrain : public QThread
{
public:
    explicit BareDrain(quint16 port) : port(port) {}
    ~BareDrain() override;

    // Whether the socket is bound; call after start().
    bool waitUntilBound();
    std::uint64_t drained() const { return count.load(std::memory_order_relaxed); }
    // This thread's CPU time in seconds.
    double cpuSeconds() const;

protected:
    void run() override;

private:
    const quint16 port;
    std::atomic<int> bound { -1 }; // -1 not yet, 0 failed, 1 bound
    std::atomic<std::uint64_t> count { 0 };
    std::atomic<bool> haveClock { false };
    clockid_t clock {};
};

#endif // NOLU_BENCH_BAREDRAIN_H

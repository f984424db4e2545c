// How many datagrams per second a running Receiver takes from loopback, and
// whether its memory stays flat meanwhile; then, in the same run and with
// the same sender, how many a bare socket drain takes (baredrain.h), as the
// yardstick for the receiver's rate and CPU cost per datagram.
//
// A paired phone (a sender thread, or nolu-device with --sender nolu-device)
// sends one mouse update per datagram as fast as it can; the receiver hands
// each to an input system that only counts. The receiver is single-threaded,
// so besides the wall-clock rate the benchmark reports the rate per second
// of the receiver thread's own CPU time: what one core achieves, whatever
// else runs on the machine.
//
// The benchmark also times one read of the pairing from the settings store,
// which the receiver does only when the store changes.
//
// Usage: bench_receiverloopback [--seconds N] [--rate DATAGRAMS_PER_SECOND]
//                               [--sender thread|nolu-device]

#include "isolatedsettings.h"
#include "baredrain.h"
#include "countinginputsystem.h"
#include "loopbacksender.h"
#include "receiver.h"
#include "residentmemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QUdpSocket>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <pthread.h>

namespace {

constexpr int ReadyTimeoutMs = 10000;
constexpr int WarmUpMs = 1000;
constexpr int DefaultSeconds = 10;
constexpr int PairingReads = 20000;

quint16 sparePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// The receiver thread's CPU clock, learnt on the thread itself.
std::atomic<bool> haveReceiverClock { false };
clockid_t receiverClock;

double seconds(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double cpuSeconds()
{
    return haveReceiverClock.load() ? seconds(receiverClock) : 0;
}

// CPU time of one isPaired call, in microseconds.
double pairingReadUs(const Receiver::Device &device)
{
    const double start = seconds(CLOCK_THREAD_CPUTIME_ID);
    int paired = 0;
    for (int i = 0; i < PairingReads; ++i)
        paired += isPaired(device) ? 1 : 0;
    const double spent = seconds(CLOCK_THREAD_CPUTIME_ID) - start;
    return paired == PairingReads ? spent * 1e6 / PairingReads : -1;
}

struct Sample
{
    double wall;
    double cpu;
    std::uint64_t processed;
};

struct Totals
{
    double rate = 0;      // datagrams per second of wall time
    double cpuUs = 0;     // CPU microseconds of the reading thread per datagram
    double lostPercent = -1;
};

// Samples once a second after a warm-up, prints a line per second and the
// totals of the phase.
template <typename Count, typename Cpu>
Totals measure(const char *what, int runSeconds, LoopbackSender &sender, Count processedSoFar, Cpu cpuSoFar)
{
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(WarmUpMs);
    const auto sample = [&] { return Sample { clock.elapsed() / 1000.0, cpuSoFar(), std::uint64_t(processedSoFar()) }; };

    const std::int64_t sentBefore = sender.sent();
    const Sample first = sample();
    std::printf("%s\n%6s %14s %14s %10s\n", what, "second", "datagrams/s", "thread CPU", "RSS KiB");
    Sample last = first;
    for (int s = 1; s <= runSeconds; ++s) {
        const qint64 due = qint64(WarmUpMs) + qint64(s) * 1000;
        while (clock.elapsed() < due)
            QThread::msleep(quint32(qMax<qint64>(1, due - clock.elapsed())));
        const Sample now = sample();
        std::printf("%6d %14.0f %13.0f%% %10ld\n", s, (now.processed - last.processed) / (now.wall - last.wall),
                    100.0 * (now.cpu - last.cpu) / (now.wall - last.wall), memory().rss);
        std::fflush(stdout);
        last = now;
    }
    const std::int64_t sentAfter = sender.sent();

    Totals totals;
    const double wall = last.wall - first.wall;
    const double cpu = last.cpu - first.cpu;
    const double processed = double(last.processed - first.processed);
    totals.rate = processed / wall;
    std::printf("processed: %.0f datagrams in %.2f s = %.0f datagrams/s\n", processed, wall, totals.rate);
    if (cpu > 0 && processed > 0) {
        totals.cpuUs = cpu * 1e6 / processed;
        std::printf("reading thread CPU: %.2f s = %.0f datagrams per CPU-second = %.2f us per datagram\n",
                    cpu, processed / cpu, totals.cpuUs);
    }
    if (sentAfter >= 0) {
        const double sent = double(sentAfter - sentBefore);
        totals.lostPercent = sent > 0 ? 100.0 * (sent - processed) / sent : 0.0;
        std::printf("sent: %.0f datagrams = %.0f/s; not processed (socket buffer full): %.1f%%\n",
                    sent, sent / wall, totals.lostPercent);
    }
    return totals;
}

} // namespace

int main(int argc, char *argv[])
{
    // The receiver reads pairing from the settings store: give it a store of
    // its own before anything opens one, so the user's is never touched.
    const IsolatedSettings isolatedSettings;
    QCoreApplication app(argc, argv);

    int runSeconds = DefaultSeconds;
    int rate = 0;
    bool useDevice = false;
    bool usable = true;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size() && usable; ++i) {
        const QString &option = arguments.at(i);
        const QString value = i + 1 < arguments.size() ? arguments.at(++i) : QString();
        bool number = false;
        if (option == QLatin1String("--seconds")) {
            runSeconds = value.toInt(&number);
            usable = number && runSeconds > 0;
        } else if (option == QLatin1String("--rate")) {
            rate = value.toInt(&number);
            usable = number && rate >= 0;
        } else if (option == QLatin1String("--sender")) {
            useDevice = value == QLatin1String("nolu-device");
            usable = useDevice || value == QLatin1String("thread");
        } else {
            usable = false;
        }
    }
    if (!usable || (useDevice && rate > 0)) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--rate DATAGRAMS_PER_SECOND] [--sender thread|nolu-device]\n"
                             "(--rate needs the thread sender)\n", argv[0]);
        return 2;
    }

    LoopbackPhone phone;
    phone.port = sparePort();
    phone.name = QByteArrayLiteral("Bench phone");
    phone.id = QByteArrayLiteral("bench-phone-0001");
    Receiver::Device paired;
    paired.id = QString::fromLatin1(phone.id);
    paired.name = QString::fromLatin1(phone.name);
    setPaired(paired, true);
    const double pairingUs = pairingReadUs(paired);

    auto counter = std::make_shared<CountingInputSystem>();
    Receiver receiver(phone.port, counter, nullptr);
    // The first datagram of the phone changes the registry; the signal is
    // emitted on the receiver thread, where its CPU clock can be learnt.
    QObject::connect(&receiver, &Receiver::deviceListChanged, &receiver, [] {
        if (!haveReceiverClock.load() && pthread_getcpuclockid(pthread_self(), &receiverClock) == 0)
            haveReceiverClock.store(true);
    }, Qt::DirectConnection);
    const Memory beforeStart = memory();
    receiver.start();

    const std::unique_ptr<LoopbackSender> sender = useDevice
            ? createDeviceSender(phone, QStringLiteral(NOLU_DEVICE_BINARY))
            : createThreadSender(phone, rate);
    if (!sender->start(ReadyTimeoutMs)) {
        std::fprintf(stderr, "the receiver on port %u never confirmed the pairing\n", unsigned(phone.port));
        return 1;
    }

    const Memory before = memory();
    const QString heading = QStringLiteral("receiver loopback benchmark: %1 s per phase, sender: %2%3, port %4\n"
                                           "-- receiver thread")
            .arg(runSeconds).arg(sender->description())
            .arg(rate > 0 ? QStringLiteral(" at %1 datagrams/s").arg(rate) : QString()).arg(phone.port);
    const Totals received = measure(qPrintable(heading), runSeconds, *sender,
                                    [&] { return counter->moves(); }, [] { return cpuSeconds(); });
    const Memory after = memory();
    sender->stop();

    // The yardstick, with a sender of the same kind and rate.
    LoopbackPhone drainPhone = phone;
    drainPhone.port = sparePort();
    BareDrain drain(drainPhone.port);
    drain.start();
    if (!drain.waitUntilBound()) {
        std::fprintf(stderr, "cannot bind port %u for the bare drain\n", unsigned(drainPhone.port));
        return 1;
    }
    const std::unique_ptr<LoopbackSender> drainSender = useDevice
            ? createDeviceSender(drainPhone, QStringLiteral(NOLU_DEVICE_BINARY))
            : createThreadSender(drainPhone, rate);
    if (!drainSender->start(ReadyTimeoutMs)) {
        std::fprintf(stderr, "the bare drain never answered\n");
        return 1;
    }
    const Totals drained = measure("-- bare socket drain", runSeconds, *drainSender,
                                   [&] { return drain.drained(); }, [&] { return drain.cpuSeconds(); });
    drainSender->stop();

    std::printf("receiver against bare drain: %.0f / %.0f datagrams/s = %.0f%%; CPU per datagram %.2f / %.2f us = %.2fx\n",
                received.rate, drained.rate, drained.rate > 0 ? 100.0 * received.rate / drained.rate : 0.0,
                received.cpuUs, drained.cpuUs, drained.cpuUs > 0 ? received.cpuUs / drained.cpuUs : 0.0);
    std::printf("pairing read (isPaired, fresh settings object): %.2f us of CPU = at most %.0f datagrams per CPU-second\n",
                pairingUs, pairingUs > 0 ? 1e6 / pairingUs : 0.0);
    std::printf("RSS: %ld KiB before the receiver, %ld KiB after warm-up, %ld KiB at the end (%+ld KiB); peak %ld KiB\n",
                beforeStart.rss, before.rss, after.rss, after.rss - before.rss, after.peak);
    return 0;
}

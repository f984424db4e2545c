// How many datagrams per second a running Receiver takes from loopback, and
// whether its memory stays flat meanwhile.
//
// A paired phone (a sender thread, or nolu-device with --sender nolu-device)
// sends one mouse update per datagram as fast as it can; the receiver hands
// each to an input system that only counts. The receiver is single-threaded,
// so besides the wall-clock rate the benchmark reports the rate per second
// of the receiver thread's own CPU time: what one core achieves, whatever
// else runs on the machine.
//
// Every accepted datagram reads the pairing from the settings store, with a
// fresh settings object each time; the benchmark also times that read alone.
//
// Usage: bench_receiverloopback [--seconds N] [--rate DATAGRAMS_PER_SECOND]
//                               [--sender thread|nolu-device]

#include "countinginputsystem.h"
#include "loopbacksender.h"
#include "receiver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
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

// Resident and peak resident memory of this process, in KiB.
struct Memory
{
    long rss = -1;
    long peak = -1;
};

Memory memory()
{
    Memory result;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields.at(0) == "VmRSS:")
            result.rss = fields.at(1).toLong();
        else if (fields.at(0) == "VmHWM:")
            result.peak = fields.at(1).toLong();
    }
    return result;
}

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

} // namespace

int main(int argc, char *argv[])
{
    // The receiver reads pairing from the settings store: give it a store of
    // its own before anything opens one, so the user's is never touched.
    QTemporaryDir config;
    if (!config.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));

    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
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

    QElapsedTimer clock;
    clock.start();
    QThread::msleep(WarmUpMs);
    const auto sample = [&] { return Sample { clock.elapsed() / 1000.0, cpuSeconds(), counter->moves() }; };

    const Memory before = memory();
    const std::int64_t sentBefore = sender->sent();
    const Sample first = sample();
    std::printf("receiver loopback benchmark: %d s, sender: %s%s, port %u\n", runSeconds,
                qPrintable(sender->description()),
                rate > 0 ? qPrintable(QStringLiteral(" at %1 datagrams/s").arg(rate)) : "", unsigned(phone.port));
    std::printf("%6s %14s %14s %10s\n", "second", "datagrams/s", "receiver CPU", "RSS KiB");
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
    const Memory after = memory();
    const std::int64_t sentAfter = sender->sent();
    sender->stop();

    const double wall = last.wall - first.wall;
    const double cpu = last.cpu - first.cpu;
    const double processed = double(last.processed - first.processed);
    std::printf("processed: %.0f datagrams in %.2f s = %.0f datagrams/s\n", processed, wall, processed / wall);
    if (cpu > 0)
        std::printf("receiver thread CPU: %.2f s = %.0f datagrams per CPU-second\n", cpu, processed / cpu);
    if (sentAfter >= 0) {
        const double sent = double(sentAfter - sentBefore);
        std::printf("sent: %.0f datagrams = %.0f/s; not processed (socket buffer full): %.1f%%\n",
                    sent, sent / wall, sent > 0 ? 100.0 * (sent - processed) / sent : 0.0);
    }
    std::printf("pairing read (isPaired, fresh settings object): %.2f us of CPU = at most %.0f datagrams per CPU-second\n",
                pairingUs, pairingUs > 0 ? 1e6 / pairingUs : 0.0);
    std::printf("RSS: %ld KiB before the receiver, %ld KiB after warm-up, %ld KiB at the end (%+ld KiB); peak %ld KiB\n",
                beforeStart.rss, before.rss, after.rss, after.rss - before.rss, after.peak);
    return 0;
}

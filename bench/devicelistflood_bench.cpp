// The window under a flood of spoofed devices: whether its memory stays
// flat, whether its GUI thread keeps answering, and whether a paired phone
// still moves the pointer meanwhile.
//
// The real window with its receiver runs in this process on a spare
// loopback port, shown, with an input system that only counts. A flood
// thread first announces many distinct ids, in an order that puts each new
// one anywhere in the list, then sends datagrams from them round robin as
// fast as the socket takes them. A paired phone sends mouse updates at a
// steady pace all the while. A probe thread posts a call to the GUI thread
// every few milliseconds; the time until it runs is the event loop's
// latency.
//
// A watchdog ends the run when memory or time runs out, so that a window
// that cannot keep up does not take the machine with it.
//
// Usage: bench_devicelistflood [--ids N] [--datagrams N] [--phone-rate N]
//                              [--settle-seconds N] [--max-rss-mb N] [--timeout-seconds N]
// Runs on the display in DISPLAY, or offscreen when there is none.

#include "isolatedsettings.h"
#include "latencyprobe.h"
#include "countinginputsystem.h"
#include "datagrambuilder.h"
#include "kesto.h"
#include "loopbacksender.h"
#include "residentmemory.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int ReadyTimeoutMs = 10000;
constexpr int WarmUpMs = 1000;
constexpr int ProbeIntervalMs = 5;
constexpr int WatchdogIntervalMs = 100;

struct Options
{
    int ids = 10000;
    int datagrams = 1000000;
    int phoneRate = 200;       // datagrams per second of the paired phone
    int settleSeconds = 3;     // after the flood, while the window catches up
    int maxRssMb = 2048;
    int timeoutSeconds = 300;
};

quint16 sparePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

// Distinct for every index below 2^32 (an odd multiplier is a bijection),
// and scattered, so that each new id lands somewhere inside the list.
QByteArray spoofedId(int index)
{
    const quint32 scrambled = quint32(index) * 2654435761u;
    return QByteArrayLiteral("spoof-") + QByteArray::number(scrambled, 16).rightJustified(8, '0');
}

QByteArray helloFrom(const QByteArray &id)
{
    DeviceOptions spoofed;
    spoofed.name = QByteArrayLiteral("Spoofed ") + id;
    spoofed.id = id;
    spoofed.softwareVersion = 0x32;
    return DatagramBuilder(spoofed).datagram();
}

class Flood
{
public:
    Flood(quint16 targetPort, const Options &options) : port(targetPort), ids(options.ids), datagrams(options.datagrams) {}
    ~Flood() { stop(); }

    void start() { worker = std::thread([this] { run(); }); }
    void stop()
    {
        stopping.store(true);
        if (worker.joinable())
            worker.join();
    }
    bool finished() const { return done.load(); }
    std::int64_t sent() const { return count.load(std::memory_order_relaxed); }
    double seconds() const { return spentMs.load() / 1000.0; }

private:
    void run()
    {
        QElapsedTimer timer;
        timer.start();
        QUdpSocket socket;
        std::vector<QByteArray> hellos;
        hellos.reserve(std::size_t(ids));
        for (int i = 0; i < ids; ++i)
            hellos.push_back(helloFrom(spoofedId(i)));
        const auto send = [&](const QByteArray &bytes) {
            // A full send buffer is the kernel's back pressure: try again.
            while (socket.writeDatagram(bytes, QHostAddress::LocalHost, port) != bytes.size()) {
                if (stopping.load(std::memory_order_relaxed))
                    return;
                std::this_thread::yield();
            }
            count.fetch_add(1, std::memory_order_relaxed);
        };
        for (int i = 0; i < ids && !stopping.load(std::memory_order_relaxed); ++i)
            send(hellos[std::size_t(i)]);
        for (int i = 0; i < datagrams && !stopping.load(std::memory_order_relaxed); ++i)
            send(hellos[std::size_t(i % ids)]);
        spentMs.store(timer.elapsed());
        done.store(true);
    }

    const quint16 port;
    const int ids;
    const int datagrams;
    std::thread worker;
    std::atomic<bool> stopping { false };
    std::atomic<bool> done { false };
    std::atomic<std::int64_t> count { 0 };
    std::atomic<qint64> spentMs { 0 };
};

// Posts a call to the GUI thread every few milliseconds; the GUI thread
// records how long each waited.
bool parse(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size())
            return false;
        bool number = false;
        const int value = arguments.at(i + 1).toInt(&number);
        if (!number || value < 0)
            return false;
        const QString &option = arguments.at(i);
        if (option == QLatin1String("--ids") && value > 0)
            options.ids = value;
        else if (option == QLatin1String("--datagrams"))
            options.datagrams = value;
        else if (option == QLatin1String("--phone-rate") && value > 0)
            options.phoneRate = value;
        else if (option == QLatin1String("--settle-seconds"))
            options.settleSeconds = value;
        else if (option == QLatin1String("--max-rss-mb") && value > 0)
            options.maxRssMb = value;
        else if (option == QLatin1String("--timeout-seconds") && value > 0)
            options.timeoutSeconds = value;
        else
            return false;
    }
    return true;
}

int shownRows(kesto &window)
{
    auto *area = window.findChild<QScrollArea *>(QStringLiteral("deviceListScrollArea"));
    return area && area->widget() ? int(area->widget()->findChildren<QPushButton *>().size()) : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // A settings store of its own, before anything opens one: the user's is
    // never touched.
    const IsolatedSettings isolatedSettings;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");

    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: %s [--ids N] [--datagrams N] [--phone-rate N] [--settle-seconds N]"
                             " [--max-rss-mb N] [--timeout-seconds N]\n", argv[0]);
        return 2;
    }

    LoopbackPhone phone;
    phone.port = sparePort();
    phone.name = QByteArrayLiteral("Bench phone");
    phone.id = QByteArrayLiteral("bench-phone-0001");
    {
        QSettings settings;
        settings.setValue(QStringLiteral("configured"), true);
        settings.setValue(QStringLiteral("autoupdate"), false);
        // Not a host name: the feed checks stay off, no traffic leaves loopback.
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("no update server"));
    }
    Receiver::Device paired;
    paired.id = QString::fromLatin1(phone.id);
    paired.name = QString::fromLatin1(phone.name);
    setPaired(paired, true);

    auto counter = std::make_shared<CountingInputSystem>();
    ReceiverSetup setup;
    setup.port = phone.port;
    setup.inputSystem = counter;
    kesto window(setup);
    window.show();

    const std::unique_ptr<LoopbackSender> sender = createThreadSender(phone, options.phoneRate);
    if (!sender->start(ReadyTimeoutMs)) {
        std::fprintf(stderr, "the receiver on port %u never confirmed the pairing\n", unsigned(phone.port));
        return 1;
    }

    Flood flood(phone.port, options);
    LatencyProbe probe(&app, ProbeIntervalMs);
    QElapsedTimer clock;
    // Written by the GUI thread when the flood begins, read by the watchdog.
    std::atomic<long> rssBefore { -1 };
    std::atomic<std::int64_t> phoneSentBefore { 0 };
    std::atomic<std::uint64_t> movesBefore { 0 };
    Memory afterFlood;
    std::atomic<bool> settled { false };

    std::printf("device list flood: %d spoofed ids, then %d datagrams from them; paired phone at %d/s; port %u\n",
                options.ids, options.datagrams, options.phoneRate, unsigned(phone.port));
    std::fflush(stdout);

    // Runs apart from the GUI thread, which may be the one that is stuck.
    std::thread watchdog([&] {
        QElapsedTimer watched;
        watched.start();
        while (!settled.load()) {
            const Memory now = memory();
            const bool tooBig = now.rss > long(options.maxRssMb) * 1024;
            const bool tooLong = watched.elapsed() > qint64(options.timeoutSeconds) * 1000;
            if (tooBig || tooLong) {
                std::printf("ABORTED: %s; RSS %ld KiB (%+ld KiB since the flood began), flood sent %lld datagrams,"
                            " phone moves injected %llu of %lld sent during the flood\n",
                            tooBig ? "resident memory above the limit" : "out of time", now.rss,
                            rssBefore.load() >= 0 ? now.rss - rssBefore.load() : 0L, static_cast<long long>(flood.sent()),
                            static_cast<unsigned long long>(counter->moves() - movesBefore),
                            static_cast<long long>(sender->sent() - phoneSentBefore));
                std::fflush(stdout);
                std::_Exit(3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(WatchdogIntervalMs));
        }
    });

    QTimer::singleShot(WarmUpMs, &app, [&] {
        rssBefore.store(memory().rss);
        phoneSentBefore.store(sender->sent());
        movesBefore.store(counter->moves());
        clock.start();
        probe.start();
        flood.start();
        auto *poll = new QTimer(&app);
        QObject::connect(poll, &QTimer::timeout, &app, [&, poll] {
            if (!flood.finished())
                return;
            poll->stop();
            afterFlood = memory();
            std::printf("flood sent in %.2f s; the GUI thread saw it end %.2f s after it began\n", flood.seconds(),
                        clock.elapsed() / 1000.0);
            std::fflush(stdout);
            QTimer::singleShot(options.settleSeconds * 1000, &app, &QCoreApplication::quit);
        });
        poll->start(50);
    });
    app.exec();
    probe.stop();
    settled.store(true);
    watchdog.join();

    const Memory after = memory();
    const std::int64_t phoneSent = sender->sent() - phoneSentBefore;
    const std::uint64_t moves = counter->moves() - movesBefore;
    sender->stop();
    flood.stop();
    const std::vector<double> latencies = probe.latencies();

    std::printf("flood: %lld datagrams handed to the socket\n", static_cast<long long>(flood.sent()));
    std::printf("GUI event loop latency over %zu probes: p50 %.1f ms, p99 %.1f ms, max %.1f ms (target p99 < 100 ms)\n",
                latencies.size(), percentile(latencies, 0.5), percentile(latencies, 0.99),
                latencies.empty() ? -1.0 : *std::max_element(latencies.begin(), latencies.end()));
    std::printf("paired phone: %llu pointer moves injected of %lld datagrams sent during the run\n",
                static_cast<unsigned long long>(moves), static_cast<long long>(phoneSent));
    std::printf("rows in the device list at the end: %d\n", shownRows(window));
    std::printf("RSS: %ld KiB before the flood, %ld KiB when the flood ended, %ld KiB at the end (%+ld KiB,"
                " target < 5120); peak %ld KiB\n",
                rssBefore.load(), afterFlood.rss, after.rss, after.rss - rssBefore.load(), after.peak);
    return 0;
}

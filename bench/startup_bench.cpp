// How fast the real program is ready after a start, and how quiet it is
// when nothing happens.
//
// Start-up: from the moment the process is started until (a) its tray icon
// shows in the system tray and (b) its receiver answers a paired phone, both
// observed from outside as a user and a phone would. Every run is a later
// run (the window stays hidden) with a warm disk: one untimed start comes
// first.
//
// Idle: with no phone around, the context switches of every thread of the
// process per second (each one is a wake-up) and its resident memory.
//
// Runs on the display in DISPLAY, or on an Xvfb of its own when there is
// none; settings, runtime folder and the tray are private to the benchmark.
//
// Usage: bench_startup [--runs N] [--idle-seconds S] [--settle-seconds W] [--phone-interval-ms P]
//
// With P, the idle measurement has one paired phone online that sends a
// datagram every P milliseconds, as a phone lying idle with the app open:
// the window stays hidden, so only the receiver thread should wake.
//
// The idle measurement starts W seconds (default 2) after the tray icon
// shows: the start's own one-off timers (Qt's pixmap cache is flushed once
// about 30 s in, an idle feed connection is closed about two minutes after
// the last request) fall into it unless W is past them.

#include "datagrambuilder.h"
#include "pairingreply.h"
#include "privateservers.h"
#include "procstatus.h"
#include "systemtrayhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int DefaultRuns = 10;
constexpr int DefaultIdleSeconds = 10;
constexpr int ReadyTimeoutMs = 20000;
constexpr int ProbeIntervalMs = 1;  // between datagrams of the waiting phone
constexpr int DefaultSettleSeconds = 2; // after the tray icon shows, before the idle measurement

const QByteArray PhoneId = QByteArrayLiteral("bench-phone");

quint16 sparePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress);
    return probe.localPort();
}

QByteArray phoneDatagram()
{
    DeviceOptions phone;
    phone.name = QByteArrayLiteral("Bench");
    phone.id = PhoneId;
    phone.softwareVersion = 0x32;
    return DatagramBuilder(phone).datagram();
}

// An X server of our own when there is no display to use.
std::unique_ptr<QProcess> startXvfbIfNeeded()
{
    return qEnvironmentVariableIsEmpty("DISPLAY") ? startXvfb(ReadyTimeoutMs) : nullptr;
}

struct StartUp
{
    double trayMs = -1;
    double listeningMs = -1;
    double readyMs() const { return std::max(trayMs, listeningMs); }
};

class Bench
{
public:
    Bench(const QString &executable, SystemTrayHost &tray) : executable(executable), tray(tray) {}

    std::unique_ptr<QProcess> start(quint16 port)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setProgram(executable);
        return process;
    }

    StartUp measureStart()
    {
        StartUp result;
        const quint16 port = sparePort();
        QUdpSocket phone;
        phone.bind(QHostAddress::LocalHost, 0);
        const QByteArray datagram = phoneDatagram();

        std::unique_ptr<QProcess> process = start(port);
        QElapsedTimer clock;
        clock.start();
        process->start();
        while ((result.trayMs < 0 || result.listeningMs < 0) && clock.elapsed() < ReadyTimeoutMs) {
            if (result.listeningMs < 0) {
                phone.writeDatagram(datagram, QHostAddress::LocalHost, port);
                while (phone.hasPendingDatagrams()) {
                    QByteArray reply(int(phone.pendingDatagramSize()), '\0');
                    phone.readDatagram(reply.data(), reply.size());
                    if (isPairingConfirmation(reply))
                        result.listeningMs = double(clock.nsecsElapsed()) / 1e6;
                }
            }
            if (result.trayMs < 0 && !tray.icons().isEmpty())
                result.trayMs = double(clock.nsecsElapsed()) / 1e6;
            phone.waitForReadyRead(ProbeIntervalMs);
        }
        stop(*process);
        return result;
    }

    void measureIdle(int seconds, int settleSeconds, int phoneIntervalMs)
    {
        const quint16 port = sparePort();
        std::unique_ptr<QProcess> process = start(port);
        process->start();
        QElapsedTimer clock;
        clock.start();
        while (tray.icons().isEmpty() && clock.elapsed() < ReadyTimeoutMs)
            QThread::msleep(10);
        QUdpSocket phone;
        phone.bind(QHostAddress::LocalHost, 0);
        const QByteArray datagram = phoneDatagram();
        // Sends while it waits, when there is a phone.
        const auto wait = [&](qint64 ms) {
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < ms) {
                if (phoneIntervalMs <= 0) {
                    QThread::msleep(ulong(ms - waited.elapsed()));
                    break;
                }
                phone.writeDatagram(datagram, QHostAddress::LocalHost, port);
                QThread::msleep(ulong(std::min<qint64>(phoneIntervalMs, ms - waited.elapsed())));
            }
        };
        wait(qint64(settleSeconds) * 1000);

        const qint64 pid = process->processId();
        const QList<Thread> before = threads(pid);
        wait(qint64(seconds) * 1000);
        const QList<Thread> after = threads(pid);
        const long rss = long(procStatusValue("VmRSS:", QString::number(pid)));

        if (phoneIntervalMs > 0)
            std::printf("\nidle, window hidden, one paired phone sending every %d ms, %d s from %d s after the tray "
                        "icon showed:\n", phoneIntervalMs, seconds, settleSeconds);
        else
            std::printf("\nidle, no phone, %d s from %d s after the tray icon showed:\n", seconds, settleSeconds);
        double total = 0;
        for (const Thread &thread : after) {
            const auto earlier = std::find_if(before.begin(), before.end(),
                                              [&](const Thread &t) { return t.id == thread.id; });
            const long switches = thread.switches - (earlier == before.end() ? 0 : earlier->switches);
            total += switches;
            std::printf("  thread %-16s %6.2f wake-ups/s\n", thread.name.constData(), double(switches) / seconds);
        }
        std::printf("  all threads      %6.2f wake-ups/s\n", total / seconds);
        std::printf("  resident memory  %6.1f MB\n", double(rss) / 1024.0);
        stop(*process);
    }

private:
    struct Thread
    {
        QByteArray id;
        QByteArray name;
        long switches = 0;
    };

    static QList<Thread> threads(qint64 pid)
    {
        QList<Thread> result;
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &id : ids) {
            QFile status(tasks.filePath(id + QStringLiteral("/status")));
            if (!status.open(QIODevice::ReadOnly))
                continue;
            Thread thread;
            thread.id = id.toLatin1();
            const QList<QByteArray> lines = status.readAll().split('\n');
            for (const QByteArray &line : lines) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() < 2)
                    continue;
                if (fields.at(0) == "Name:")
                    thread.name = fields.at(1);
                else if (fields.at(0) == "voluntary_ctxt_switches:" || fields.at(0) == "nonvoluntary_ctxt_switches:")
                    thread.switches += fields.at(1).toLong();
            }
            result.append(thread);
        }
        return result;
    }

    void stop(QProcess &process)
    {
        process.terminate();
        if (!process.waitForFinished(ReadyTimeoutMs)) {
            process.kill();
            process.waitForFinished(ReadyTimeoutMs);
        }
        // A clean start again: no socket or lock left behind by the kill.
        const QDir runtime(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        const QStringList leftOvers = runtime.entryList({ QStringLiteral("Nolu-receiver*") }, QDir::System | QDir::Files);
        for (const QString &name : leftOvers)
            QFile::remove(runtime.filePath(name));
        // The next start must not find the icon of this one.
        QElapsedTimer clock;
        clock.start();
        while (!tray.icons().isEmpty() && clock.elapsed() < ReadyTimeoutMs)
            QThread::msleep(1);
    }

    const QString executable;
    SystemTrayHost &tray;
};

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values.at(size_t(fraction * double(values.size() - 1) + 0.5));
}

int run(int runs, int idleSeconds, int settleSeconds, int phoneIntervalMs)
{
    SystemTrayHost tray;
    if (!tray.isValid()) {
        std::fprintf(stderr, "cannot run a system tray on display %s\n", qgetenv("DISPLAY").constData());
        return 1;
    }
    Bench bench(QStringLiteral(NOLU_EXECUTABLE), tray);
    bench.measureStart(); // warms the disk cache

    std::vector<double> trayShown, listening, ready;
    for (int run = 0; run < runs; ++run) {
        const StartUp startUp = bench.measureStart();
        if (startUp.trayMs < 0 || startUp.listeningMs < 0) {
            std::fprintf(stderr, "run %d: not ready within %d ms\n", run + 1, ReadyTimeoutMs);
            return 1;
        }
        trayShown.push_back(startUp.trayMs);
        listening.push_back(startUp.listeningMs);
        ready.push_back(startUp.readyMs());
    }
    std::printf("start-up, %d runs, milliseconds:   median    min    max\n", runs);
    const auto row = [](const char *what, const std::vector<double> &values) {
        std::printf("  %-32s %7.1f %6.1f %6.1f\n", what, percentile(values, 0.5), percentile(values, 0),
                    percentile(values, 1));
    };
    row("tray icon shows", trayShown);
    row("receiver answers a phone", listening);
    row("both (ready)", ready);

    bench.measureIdle(idleSeconds, settleSeconds, phoneIntervalMs);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    int runs = DefaultRuns;
    int idleSeconds = DefaultIdleSeconds;
    int settleSeconds = DefaultSettleSeconds;
    int phoneIntervalMs = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray option = argv[i];
        if (option == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());
        else if (option == "--idle-seconds")
            idleSeconds = std::max(1, QByteArray(argv[i + 1]).toInt());
        else if (option == "--settle-seconds")
            settleSeconds = std::max(0, QByteArray(argv[i + 1]).toInt());
        else if (option == "--phone-interval-ms")
            phoneIntervalMs = std::max(0, QByteArray(argv[i + 1]).toInt());
    }

    // Private settings and runtime folder, shared with the started program.
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", home.filePath(QStringLiteral("runtime")).toLocal8Bit());
    const std::unique_ptr<QProcess> xvfb = startXvfbIfNeeded();

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    {
        // A later run with the phone already paired, so that it is answered.
        QSettings settings;
        settings.setValue(QStringLiteral("configured"), true);
        // The program fetches its ad feed at every start; a benchmark sends
        // nothing beyond this machine.
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("pairedDevices/") + QString::fromLatin1(PhoneId), QStringLiteral("Bench"));
    }

    const int result = run(runs, idleSeconds, settleSeconds, phoneIntervalMs);
    if (xvfb) {
        xvfb->terminate();
        xvfb->waitForFinished();
    }
    return result;
}

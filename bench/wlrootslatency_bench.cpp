// Latency of the input path on a wlroots compositor: from a paired phone's
// mouse-update datagram leaving its socket to a Wayland client printing the
// motion the compositor sent it. A headless Sway (the test desktop's Sway
// kind) runs the client `wev`, whose output a thread of this program reads
// line by line as it comes; the receiver runs in this process with the
// input system the factory chooses there, the virtual pointer. The figures
// include wev's own work and its pipe (tens of microseconds), as the X11
// figures of bench_inputlatency include the X client's. Besides, it times
// what a keymap with lent characters costs the receiver to build and send,
// and what 10,000 distinct characters the layout lacks cost: the uploads
// let through, the receiver's memory, and Sway's processor time.
//
// Needs sway and wev; runs as root (Sway then runs as "nobody") or as any
// user. Arguments: [--rounds N] [rate count]...  (datagrams per second and
// moves per round; default 10 rounds of 100/s x 100 and 1000/s x 200).

#include "benchphone.h"
#include "inputsystemfactory.h"
#include "portaldesktop.h"
#include "residentmemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// The client's motion lines, as they come.
class MotionReader
{
public:
    bool start(const QByteArray &display)
    {
        int pipes[2];
        if (pipe(pipes) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipes[0]);
        qputenv("WAYLAND_DISPLAY", display);
        char stdbuf[] = "stdbuf", lineBuffered[] = "-oL", wev[] = "wev";
        char *arguments[] = { stdbuf, lineBuffered, wev, nullptr };
        const int spawned = posix_spawnp(&pid, "stdbuf", &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipes[1]);
        if (spawned != 0)
            return false;
        fd = pipes[0];
        reader = std::thread([this] { read(); });
        return true;
    }

    ~MotionReader()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
    }

    bool shown() const { return windowShown; }
    std::vector<Clock::time_point> take()
    {
        std::lock_guard<std::mutex> locker(mutex);
        std::vector<Clock::time_point> all;
        all.swap(motions);
        return all;
    }

private:
    void read()
    {
        std::string line;
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::read(fd, buffer, sizeof buffer);
            if (size <= 0)
                return;
            const Clock::time_point at = Clock::now();
            for (ssize_t i = 0; i < size; ++i) {
                if (buffer[i] != '\n') {
                    line += buffer[i];
                    continue;
                }
                // wev prints each event for each of its two pointer
                // objects ("[14: ..." and "[15: ..."); past the object
                // the lines are the same, and the moves make each
                // motion's differ from the one before.
                const std::string event = line.substr(std::min(line.size(), line.find(']')));
                if (line.find("wl_pointer] motion") != std::string::npos && event != lastMotion) {
                    lastMotion = event;
                    std::lock_guard<std::mutex> locker(mutex);
                    motions.push_back(at);
                } else if (line.find("xdg_toplevel]") != std::string::npos) {
                    windowShown = true;
                }
                line.clear();
            }
        }
    }

    pid_t pid = -1;
    int fd = -1;
    std::thread reader;
    std::mutex mutex;
    std::vector<Clock::time_point> motions;
    std::string lastMotion;
    std::atomic<bool> windowShown { false };
};

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// CPU time of a process so far, in milliseconds.
double cpuMs(qint64 pid)
{
    FILE *file = std::fopen(QStringLiteral("/proc/%1/stat").arg(pid).toLatin1().constData(), "r");
    if (!file)
        return 0;
    char text[1024] = {};
    const size_t size = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char *afterName = std::strrchr(text, ')');
    if (!size || !afterName)
        return 0;
    unsigned long user = 0, system = 0;
    // Fields 14 and 15: user and system time in clock ticks.
    std::sscanf(afterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
    return 1000.0 * double(user + system) / double(sysconf(_SC_CLK_TCK));
}

} // namespace

int main(int argc, char *argv[])
{
    const auto settings = BenchPhone::isolateSettings();
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // no portal: the compositor's own protocols
    QCoreApplication app(argc, argv);
    int rounds = 10;
    std::vector<std::pair<int, int>> runs;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (i + 1 < argc && std::atoi(argv[i]) > 0 && std::atoi(argv[i + 1]) > 0) {
            runs.emplace_back(std::atoi(argv[i]), std::atoi(argv[i + 1]));
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [rate count]...\n", argv[0]);
            return 2;
        }
    }
    if (runs.empty())
        runs = { { 100, 100 }, { 1000, 200 } };

    PortalDesktop desktop(PortalDesktop::Kind::Sway);
    QString why;
    if (!desktop.start(&why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    MotionReader client;
    if (!client.start(desktop.waylandDisplay().toUtf8())
        || !QTest::qWaitFor([&] { return client.shown(); }, 30000)) {
        std::fprintf(stderr, "wev showed no window\n");
        return 1;
    }

    BenchPhone::pair();
    quint16 port = 0;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        port = probe.localPort();
    }
    const std::shared_ptr<Input::System> input = createInputSystem();
    Receiver receiver(port, input, nullptr);
    receiver.start();
    QMetaObject::invokeMethod(&receiver, [] {}, Qt::BlockingQueuedConnection); // socket bound
    QUdpSocket phone;
    phone.bind(QHostAddress::LocalHost, 0);

    // Moves that cancel out in pairs keep the pointer over the window.
    const auto send = [&](int i) {
        const int dx = (i % 2 ? -1 : 1) * (1 + (i / 2) % 50);
        phone.writeDatagram(BenchPhone::datagram({ DeviceAction::Move, dx, 0 }), QHostAddress::LocalHost, port);
    };
    for (int i = 0; i < 20; ++i) // the first moves bring the pointer into the window
        send(i);
    (void)QTest::qWaitFor([&] { return !client.take().empty(); }, 5000); // a bound; the rounds count what is lost
    QTest::qWait(200);
    client.take();

    std::printf("%-10s %8s %8s %8s %8s %8s  (microseconds, datagram to the client's motion line)\n", "rate", "moves",
                "lost", "p50", "p90", "p99");
    for (const auto &[rate, count] : runs) {
        std::vector<double> latencies;
        int lost = 0;
        for (int round = 0; round < rounds; ++round) {
            std::vector<Clock::time_point> sent;
            const Clock::time_point begin = Clock::now();
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_until(begin + std::chrono::microseconds(1000000LL * i / rate));
                sent.push_back(Clock::now());
                send(i);
            }
            QTest::qWait(300); // the last moves' way through
            const std::vector<Clock::time_point> seen = client.take();
            lost += int(sent.size()) - int(std::min(sent.size(), seen.size()));
            if (seen.size() > sent.size())
                std::fprintf(stderr, "%zu motions for %zu moves\n", seen.size(), sent.size());
            for (size_t i = 0; i < std::min(sent.size(), seen.size()); ++i)
                latencies.push_back(std::chrono::duration<double, std::micro>(seen[i] - sent[i]).count());
        }
        std::printf("%-10s %8zu %8d %8.0f %8.0f %8.0f\n", qPrintable(QStringLiteral("%1/s").arg(rate)),
                    latencies.size(), lost, percentile(latencies, 0.5), percentile(latencies, 0.9),
                    percentile(latencies, 0.99));
    }

    // Characters the US layout lacks, each new: every one that the budget
    // lets through costs a keymap with lent characters.
    const auto typeDistinct = [&](int count, char32_t first) {
        for (int i = 0; i < count; ++i) {
            const char32_t character = first + char32_t(i);
            DeviceAction action;
            action.type = DeviceAction::Text;
            action.text = QString::fromUcs4(&character, 1);
            phone.writeDatagram(BenchPhone::datagram(action), QHostAddress::LocalHost, port);
            if (i % 50 == 49)
                QTest::qWait(1); // the receiver's socket buffer
        }
    };
    const qint64 swayPid = desktop.compositorPid();
    QElapsedTimer uploads;
    const double swayBefore = cpuMs(swayPid);
    uploads.start();
    typeDistinct(1, 0x4E00);
    QTest::qWait(2000);
    const double oneUpload = cpuMs(swayPid) - swayBefore;
    std::printf("one keymap with a lent character: Sway %.1f ms of processor time (with wev's reading it)\n",
                oneUpload);

    // The receiver's side of an upload: the keymap text built and sent,
    // timed around the input system's call; the compositor compiles it
    // after.
    std::vector<double> sends;
    for (int i = 0; i < 10; ++i) {
        const std::uint16_t unit = std::uint16_t(0x5000 + i);
        Input::Record down;
        down.type = Input::Record::Keyboard;
        down.wScan = unit;
        down.dwFlags = Input::KeyUnicode;
        const Clock::time_point at = Clock::now();
        input->sendInput({ down });
        sends.push_back(std::chrono::duration<double, std::micro>(Clock::now() - at).count());
        QTest::qWait(300); // past the budget's refill
    }
    std::printf("building and sending a keymap with lent characters: p50 %.0f us, max %.0f us\n",
                percentile(sends, 0.5), percentile(sends, 1.0));

    const long memoryBefore = memory().rss;
    const double swayStart = cpuMs(swayPid);
    QElapsedTimer stream;
    stream.start();
    typeDistinct(10000, 0x4F00);
    QTest::qWait(3000);
    std::printf("10000 distinct characters the layout lacks in %.1f s: receiver memory %+lld KiB, Sway %.0f ms of "
                "processor time\n",
                double(stream.elapsed()) / 1000.0, static_cast<long long>(memory().rss - memoryBefore),
                cpuMs(swayPid) - swayStart);
    return 0;
}

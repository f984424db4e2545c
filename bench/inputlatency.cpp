// Latency of the whole input path: from a paired phone's mouse-update
// datagram leaving its socket to the X server reporting the motion it caused.
// Needs an X display with XTest and XInput2, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/bench_inputlatency
// Arguments: none, or pairs of rate (datagrams per second) and count.

#include "inputsystem.h"
#include "inputsystemfactory.h"
#include "packetizer.h"
#include "rawmotionwatcher.h"
#include "receiver.h"

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray PhoneId = "bench-phone";

// Deltas that tell neighbours apart, so a lost update shows, and that come
// in pairs cancelling out, so the pointer stays on the screen.
int deltaX(int i)
{
    const int magnitude = 1 + (i / 2) % 200;
    return i % 2 ? -magnitude : magnitude;
}

QByteArray datagram(int i)
{
    packetizer::packet packet;
    packet.version = 2;
    packet.name = "Bench phone";
    packet.id = PhoneId;
    packet.kind = 2;
    packet.software_version = 0x32;
    auto update = std::make_shared<packetizer::command_mouseupdate>();
    update->delta_x = qint16(deltaX(i));
    update->delta_y = 0;
    update->right_button = 0;
    packet.commands.append(update);
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);
    return bytes;
}

// Passes everything on to the real input system and notes when each move
// was handed over, which splits the latency into the receiver's part and the
// X server's part.
class TimedInputSystem : public Input::System
{
public:
    explicit TimedInputSystem(std::shared_ptr<Input::System> real) : inner(std::move(real)) {}

    void sendInput(const std::vector<Input::Record> &batch) override
    {
        const Clock::time_point at = Clock::now();
        for (const Input::Record &record : batch) {
            if (record.type == Input::Record::Mouse && (record.dwFlags & Input::MouseMove)) {
                std::lock_guard<std::mutex> locker(mutex);
                moves.push_back({ at, record.dx });
            }
        }
        inner->sendInput(batch);
    }
    std::uintptr_t messageExtraInfo() override { return inner->messageExtraInfo(); }
    bool mouseAcceleration(Input::MouseAcceleration &value) override { return inner->mouseAcceleration(value); }
    bool setMouseAcceleration(const Input::MouseAcceleration &value) override
    {
        return inner->setMouseAcceleration(value);
    }
    bool mouseSpeed(int &value) override { return inner->mouseSpeed(value); }
    bool setMouseSpeed(int value) override { return inner->setMouseSpeed(value); }
    bool screenSaverRunning(bool &running) override { return inner->screenSaverRunning(running); }
    std::uintptr_t foregroundWindow() override { return inner->foregroundWindow(); }
    bool postMessage(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override
    {
        return inner->postMessage(window, message, wParam, lParam);
    }

    struct Move
    {
        Clock::time_point at;
        int dx;
    };
    std::vector<Move> handedOver()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return moves;
    }

private:
    std::shared_ptr<Input::System> inner;
    std::mutex mutex;
    std::vector<Move> moves;
};

double percentile(std::vector<double> sorted, double p)
{
    if (sorted.empty())
        return NAN;
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(std::ceil(p / 100.0 * sorted.size())) - 1);
    return sorted[index];
}

struct Figures
{
    std::vector<double> values; // microseconds, sorted
    double p(double percent) const { return percentile(values, percent); }
};

void run(RawMotionWatcher &watcher, TimedInputSystem &input, quint16 port, int rate, int count)
{
    const std::size_t before = watcher.motions().size();
    const std::size_t handedBefore = input.handedOver().size();
    QUdpSocket phone;
    std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
    std::vector<QByteArray> datagrams;
    for (int i = 0; i < count; ++i)
        datagrams.push_back(datagram(i));

    const auto period = std::chrono::nanoseconds(1000000000LL / rate);
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + i * period);
        sent[std::size_t(i)] = Clock::now();
        phone.writeDatagram(datagrams[std::size_t(i)], QHostAddress::LocalHost, port);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // stragglers

    std::vector<RawMotionWatcher::Motion> motions = watcher.motions();
    motions.erase(motions.begin(), motions.begin() + long(before));
    std::vector<TimedInputSystem::Move> handed = input.handedOver();
    handed.erase(handed.begin(), handed.begin() + long(handedBefore));

    // Walk the lists in order: a motion belongs to the next datagram with
    // the same delta; datagrams skipped on the way were lost.
    Figures total, receiver, server;
    std::size_t next = 0;
    std::size_t nextHanded = 0;
    int unmatched = 0;
    for (const RawMotionWatcher::Motion &motion : motions) {
        std::size_t i = next;
        while (i < sent.size() && deltaX(int(i)) != int(motion.dx))
            ++i;
        if (i == sent.size()) {
            ++unmatched;
            continue;
        }
        total.values.push_back(std::chrono::duration<double, std::micro>(motion.at - sent[i]).count());
        next = i + 1;
        while (nextHanded < handed.size() && handed[nextHanded].dx != int(motion.dx))
            ++nextHanded;
        if (nextHanded < handed.size()) {
            const Clock::time_point at = handed[nextHanded++].at;
            receiver.values.push_back(std::chrono::duration<double, std::micro>(at - sent[i]).count());
            server.values.push_back(std::chrono::duration<double, std::micro>(motion.at - at).count());
        }
    }
    for (Figures *figures : { &total, &receiver, &server })
        std::sort(figures->values.begin(), figures->values.end());
    const int lost = count - int(total.values.size());
    std::printf("%6d/s %6d %6d %5d | %7.0f %7.0f %7.0f | %7.0f %7.0f | %7.0f %7.0f | %5d\n", rate, count,
                int(total.values.size()), lost, total.p(50), total.p(99), total.p(100), receiver.p(50),
                receiver.p(99), server.p(50), server.p(99), unmatched);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // Pairing goes through the settings store: keep it away from the user's.
    QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("XRDP_SESSION");

    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));

    std::vector<std::pair<int, int>> runs { { 100, 1000 }, { 1000, 5000 } };
    if (argc > 2) {
        runs.clear();
        for (int i = 1; i + 1 < argc; i += 2)
            runs.emplace_back(std::atoi(argv[i]), std::atoi(argv[i + 1]));
    }

    RawMotionWatcher watcher;
    if (!watcher.isWatching()) {
        std::fprintf(stderr, "Needs an X display with XInput2.\n");
        return 1;
    }

    Receiver::Device phone;
    phone.id = QString::fromLatin1(PhoneId);
    phone.name = QStringLiteral("Bench phone");
    setPaired(phone, true);

    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0);
    const quint16 port = probe.localPort();
    probe.close();
    auto input = std::make_shared<TimedInputSystem>(createInputSystem());
    Receiver receiver(port, input, nullptr);
    receiver.start();
    QMetaObject::invokeMethod(&receiver, [] {}, Qt::BlockingQueuedConnection); // socket bound

    // One update first, so that pairing and the first connection costs do
    // not count.
    run(watcher, *input, port, 100, 10);
    std::printf("microseconds from the datagram sent to the raw motion reported (total),\n"
                "split at the hand-over to the input system (receiver | X server)\n");
    std::printf("%8s %6s %6s %5s | %7s %7s %7s | %7s %7s | %7s %7s | %5s\n", "rate", "sent", "moved", "lost",
                "p50", "p99", "max", "rcv p50", "rcv p99", "X p50", "X p99", "stray");
    for (const auto &r : runs)
        run(watcher, *input, port, r.first, r.second);
    return 0;
}

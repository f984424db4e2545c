// Latency of the whole input path: from a paired phone's mouse-update
// datagram leaving its socket to the X server reporting the motion it caused,
// beside the two floors that bound it from below, measured in the same run:
//   udp floor    a datagram of the same size, one way on loopback, from the
//                same kind of socket into a bare socket that a thread blocks on;
//   xtest floor  the same relative motion sent with XTest and waited for, from
//                a client of its own, with no receiver in between.
// and, for comparison, a bare relay: a thread blocked on a bare socket that
// sends each datagram's move with XTest and waits for the server, the two
// floors one after the other with nothing of the receiver in between.
// The cases take turns round by round, so that whatever the machine does
// meanwhile (frequency, other load) hits all of them alike. A round is short,
// about a second per case, because on a shared machine the load changes
// within seconds: long rounds let one case catch a quiet spell and another
// a busy one.
//
// Needs an X display with XTest and XInput2, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/bench_inputlatency
// Arguments: [--rounds N] [rate count]...  (datagrams per second, moves per
// case and round; default 20 rounds of 100/s x 100 and 1000/s x 200).

#include "benchphone.h"
#include "inputsystem.h"
#include "inputsystemfactory.h"
#include "rawmotionwatcher.h"
#include "receiver.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;


double micros(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

// Deltas that tell neighbours apart, so a lost or merged update shows, and
// that come in pairs cancelling out, so the pointer stays on the screen.
int deltaX(int i)
{
    const int magnitude = 1 + (i / 2) % 200;
    return i % 2 ? -magnitude : magnitude;
}

QByteArray datagram(int i)
{
    return BenchPhone::datagram({ DeviceAction::Move, deltaX(i), 0 });
}

// Datagrams of the same size as the receiver's, carrying their number in
// their first four bytes, for the bare sockets.
std::vector<QByteArray> numberedDatagrams(int count)
{
    std::vector<QByteArray> datagrams;
    for (int i = 0; i < count; ++i) {
        QByteArray bytes = datagram(i);
        const qint32 index = i;
        std::memcpy(bytes.data(), &index, sizeof index);
        datagrams.push_back(bytes);
    }
    return datagrams;
}

// A plain datagram socket on loopback; the phone of every case sends with
// one, so that the sending side costs the same in each.
class LoopbackSocket
{
public:
    LoopbackSocket()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~LoopbackSocket() { ::close(fd); }
    LoopbackSocket(const LoopbackSocket &) = delete;
    LoopbackSocket &operator=(const LoopbackSocket &) = delete;

    // Binds to a free port of its own; returns it, 0 on failure.
    quint16 bind()
    {
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return 0;
        return ntohs(address.sin_port);
    }
    void sendTo(quint16 port, const QByteArray &bytes)
    {
        sockaddr_in to = address;
        to.sin_port = htons(port);
        ::sendto(fd, bytes.constData(), std::size_t(bytes.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    int descriptor() const { return fd; }

private:
    int fd = -1;
    sockaddr_in address {};
};

// The receiving end of the udp floor: a thread blocked in recv() that notes
// when each datagram arrived, by the number in its first four bytes.
class BareReceiver
{
public:
    BareReceiver()
    {
        port = socket.bind();
        timeval timeout { 0, 50000 }; // bounds the wait for stopping
        ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        thread = std::thread([this] { run(); });
    }
    ~BareReceiver()
    {
        stopping = true;
        thread.join();
    }

    quint16 port = 0;

    std::map<int, Clock::time_point> arrivals()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return arrived;
    }
    void clear()
    {
        std::lock_guard<std::mutex> locker(mutex);
        arrived.clear();
    }

private:
    void run()
    {
        char buffer[2048];
        while (!stopping) {
            const ssize_t size = ::recv(socket.descriptor(), buffer, sizeof buffer, 0);
            const Clock::time_point at = Clock::now();
            if (size < qint32(sizeof(qint32)))
                continue;
            qint32 index = 0;
            std::memcpy(&index, buffer, sizeof index);
            std::lock_guard<std::mutex> locker(mutex);
            arrived.emplace(index, at);
        }
    }

    LoopbackSocket socket;
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::map<int, Clock::time_point> arrived;
    std::thread thread;
};

// The least any receiver must do: a thread blocked in recv() that, for each
// numbered datagram, sends the move with XTest and waits for the server, as
// the receiver's input system does. Beside the receiver it tells what the two
// floors cost when one follows the other across threads on this machine,
// which their plain sum leaves out.
class BareRelay
{
public:
    BareRelay()
    {
        display = XOpenDisplay(nullptr);
        port = socket.bind();
        timeval timeout { 0, 50000 }; // bounds the wait for stopping
        ::setsockopt(socket.descriptor(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (display)
            thread = std::thread([this] { run(); });
    }
    ~BareRelay()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (display)
            XCloseDisplay(display);
    }

    bool isReady() const { return display && port; }
    quint16 port = 0;

private:
    void run()
    {
        char buffer[2048];
        while (!stopping) {
            const ssize_t size = ::recv(socket.descriptor(), buffer, sizeof buffer, 0);
            if (size < qint32(sizeof(qint32)))
                continue;
            qint32 index = 0;
            std::memcpy(&index, buffer, sizeof index);
            XTestFakeRelativeMotionEvent(display, deltaX(index), 0, CurrentTime);
            XSync(display, False);
        }
    }

    Display *display = nullptr;
    LoopbackSocket socket;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// Passes everything on to the real input system and notes when each move
// was handed over and how long the calls into the X server took, which
// splits the receiver's latency by where it goes.
class TimedInputSystem : public Input::System
{
public:
    explicit TimedInputSystem(std::shared_ptr<Input::System> real) : inner(std::move(real)) {}

    void sendInput(const std::vector<Input::Record> &batch) override
    {
        const Clock::time_point at = Clock::now();
        inner->sendInput(batch);
        const Clock::duration took = Clock::now() - at;
        for (const Input::Record &record : batch) {
            if (record.type == Input::Record::Mouse && (record.dwFlags & Input::MouseMove)) {
                std::lock_guard<std::mutex> locker(mutex);
                moves.push_back({ at, took, record.dx });
            }
        }
    }
    std::uintptr_t messageExtraInfo() override { return inner->messageExtraInfo(); }
    bool mouseAcceleration(Input::MouseAcceleration &value) override { return inner->mouseAcceleration(value); }
    bool setMouseAcceleration(const Input::MouseAcceleration &value) override
    {
        return inner->setMouseAcceleration(value);
    }
    bool mouseSpeed(int &value) override { return inner->mouseSpeed(value); }
    bool setMouseSpeed(int value) override { return inner->setMouseSpeed(value); }
    bool screenSaverRunning(bool &running) override
    {
        const Clock::time_point at = Clock::now();
        const bool answered = inner->screenSaverRunning(running);
        const Clock::duration took = Clock::now() - at;
        std::lock_guard<std::mutex> locker(mutex);
        saverChecks.push_back(took);
        return answered;
    }
    std::uintptr_t foregroundWindow() override { return inner->foregroundWindow(); }
    bool postMessage(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override
    {
        return inner->postMessage(window, message, wParam, lParam);
    }

    struct Move
    {
        Clock::time_point at;
        Clock::duration took;
        int dx;
    };
    // What was noted since the last call.
    void take(std::vector<Move> &movesOut, std::vector<Clock::duration> &saverChecksOut)
    {
        std::lock_guard<std::mutex> locker(mutex);
        movesOut.swap(moves);
        moves.clear();
        saverChecksOut.swap(saverChecks);
        saverChecks.clear();
    }

private:
    std::shared_ptr<Input::System> inner;
    std::mutex mutex;
    std::vector<Move> moves;
    std::vector<Clock::duration> saverChecks;
};

// Microseconds, gathered over all rounds.
struct Figures
{
    std::vector<double> values;

    void add(double value) { values.push_back(value); }
    double p(double percent) const
    {
        if (values.empty())
            return NAN;
        std::vector<double> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = std::size_t(std::ceil(percent / 100.0 * double(sorted.size())));
        return sorted[std::min(sorted.size() - 1, rank ? rank - 1 : 0)];
    }
};

struct Outcome
{
    Figures total;
    int sent = 0;
    int lost = 0;  // no motion or datagram of its own: dropped or merged
    int stray = 0; // motions that match no move sent
};

// The parts of the receiver's path, for the breakdown.
struct Breakdown
{
    Figures toInputSystem; // datagram sent -> handed to the input system
    Figures injection;     // XTest request and the wait for the server
    Figures saverCheck;    // the screen-saver check after each move
    Figures toMotion;      // handed over -> the server reports the motion
};

enum Case { ReceiverCase, UdpFloor, XTestFloor, BareRelayCase, CaseCount };
const char *const CaseNames[CaseCount] = { "receiver", "udp floor", "xtest floor", "bare relay" };

struct Bench
{
    RawMotionWatcher watcher;
    LoopbackSocket phone;
    BareReceiver bare;
    BareRelay relay;
    std::shared_ptr<TimedInputSystem> input;
    quint16 receiverPort = 0;
    Display *xtest = nullptr;

    std::map<std::pair<int, int>, Outcome> outcomes; // (rate, case)
    std::map<int, Breakdown> breakdowns;             // by rate

    // Sends count moves at rate, calling send(i) at each one's time; returns
    // when each was sent.
    template<typename Send>
    std::vector<Clock::time_point> pace(int rate, int count, Send send)
    {
        std::vector<Clock::time_point> sent(static_cast<std::size_t>(count));
        const auto period = std::chrono::nanoseconds(1000000000LL / rate);
        const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
        for (int i = 0; i < count; ++i) {
            std::this_thread::sleep_until(start + i * period);
            sent[std::size_t(i)] = Clock::now();
            send(i);
        }
        return sent;
    }

    std::vector<RawMotionWatcher::Motion> motionsAfter(std::size_t before, int expected)
    {
        // Stragglers: until every move showed, or half a second.
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(500);
        std::vector<RawMotionWatcher::Motion> motions = watcher.motions();
        while (motions.size() < before + std::size_t(expected) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            motions = watcher.motions();
        }
        motions.erase(motions.begin(), motions.begin() + long(before));
        return motions;
    }

    // Walks the motions in order: a motion belongs to the next move with the
    // same delta; moves skipped on the way were lost or merged.
    // Returns the index of the move of each motion, -1 for a stray one.
    static std::vector<int> match(const std::vector<RawMotionWatcher::Motion> &motions, int count)
    {
        std::vector<int> matched;
        int next = 0;
        for (const RawMotionWatcher::Motion &motion : motions) {
            int i = next;
            while (i < count && deltaX(i) != int(motion.dx))
                ++i;
            if (i == count) {
                matched.push_back(-1);
                continue;
            }
            matched.push_back(i);
            next = i + 1;
        }
        return matched;
    }

    // Adds each motion's latency from its move's sending, and the moves
    // that showed no motion of their own.
    static void tally(Outcome &outcome, const std::vector<Clock::time_point> &sent,
                      const std::vector<RawMotionWatcher::Motion> &motions, int count)
    {
        outcome.sent += count;
        const std::vector<int> matched = match(motions, count);
        int seen = 0;
        for (std::size_t m = 0; m < motions.size(); ++m) {
            if (matched[m] < 0) {
                ++outcome.stray;
                continue;
            }
            ++seen;
            outcome.total.add(micros(motions[m].at - sent[std::size_t(matched[m])]));
        }
        outcome.lost += count - seen;
    }

    void runReceiver(int rate, int count, bool record)
    {
        std::vector<QByteArray> datagrams;
        for (int i = 0; i < count; ++i)
            datagrams.push_back(datagram(i));
        std::vector<TimedInputSystem::Move> handed;
        std::vector<Clock::duration> saverChecks;
        input->take(handed, saverChecks);

        const std::size_t before = watcher.motions().size();
        const auto sent = pace(rate, count, [&](int i) { phone.sendTo(receiverPort, datagrams[std::size_t(i)]); });
        const auto motions = motionsAfter(before, count);
        input->take(handed, saverChecks);
        if (!record)
            return;

        Outcome &outcome = outcomes[{ rate, ReceiverCase }];
        Breakdown &parts = breakdowns[rate];
        outcome.sent += count;
        const std::vector<int> matched = match(motions, count);
        std::size_t nextHanded = 0;
        int seen = 0;
        for (std::size_t m = 0; m < motions.size(); ++m) {
            const int i = matched[m];
            if (i < 0) {
                ++outcome.stray;
                continue;
            }
            ++seen;
            outcome.total.add(micros(motions[m].at - sent[std::size_t(i)]));
            while (nextHanded < handed.size() && handed[nextHanded].dx != deltaX(i))
                ++nextHanded;
            if (nextHanded < handed.size()) {
                const TimedInputSystem::Move &move = handed[nextHanded++];
                parts.toInputSystem.add(micros(move.at - sent[std::size_t(i)]));
                parts.injection.add(micros(move.took));
                parts.toMotion.add(micros(motions[m].at - move.at));
            }
        }
        for (const Clock::duration &check : saverChecks)
            parts.saverCheck.add(micros(check));
        outcome.lost += count - seen;
    }

    void runUdpFloor(int rate, int count)
    {
        const std::vector<QByteArray> datagrams = numberedDatagrams(count);
        bare.clear();
        const auto sent = pace(rate, count, [&](int i) { phone.sendTo(bare.port, datagrams[std::size_t(i)]); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::map<int, Clock::time_point> arrivals = bare.arrivals();

        Outcome &outcome = outcomes[{ rate, UdpFloor }];
        outcome.sent += count;
        int seen = 0;
        for (const auto &arrival : arrivals) {
            if (arrival.first < 0 || arrival.first >= count) {
                ++outcome.stray;
                continue;
            }
            ++seen;
            outcome.total.add(micros(arrival.second - sent[std::size_t(arrival.first)]));
        }
        outcome.lost += count - seen;
    }

    // XTest and a round trip, as the receiver's input system does per move.
    void runXTestFloor(int rate, int count)
    {
        const std::size_t before = watcher.motions().size();
        const auto sent = pace(rate, count, [&](int i) {
            XTestFakeRelativeMotionEvent(xtest, deltaX(i), 0, CurrentTime);
            XSync(xtest, False);
        });
        const auto motions = motionsAfter(before, count);

        Outcome &outcome = outcomes[{ rate, XTestFloor }];
        tally(outcome, sent, motions, count);
    }

    // Numbered datagrams, as for the udp floor, through the bare relay.
    void runBareRelay(int rate, int count)
    {
        const std::vector<QByteArray> datagrams = numberedDatagrams(count);
        const std::size_t before = watcher.motions().size();
        const auto sent = pace(rate, count, [&](int i) { phone.sendTo(relay.port, datagrams[std::size_t(i)]); });
        const auto motions = motionsAfter(before, count);

        Outcome &outcome = outcomes[{ rate, BareRelayCase }];
        tally(outcome, sent, motions, count);
    }
};

void printReport(const Bench &bench, const std::vector<std::pair<int, int>> &runs, int rounds)
{
    std::printf("\nmicroseconds from the move sent to it arriving (udp floor) or to the X server\n"
                "reporting the motion (receiver, xtest floor); %d interleaved rounds\n\n", rounds);
    std::printf("%8s %-12s %7s %5s %5s | %7s %7s %7s %7s\n", "rate", "case", "sent", "lost", "stray", "p50", "p90",
                "p99", "max");
    for (const auto &run : runs) {
        for (int c = 0; c < CaseCount; ++c) {
            const Outcome &o = bench.outcomes.at({ run.first, c });
            std::printf("%6d/s %-12s %7d %5d %5d | %7.0f %7.0f %7.0f %7.0f\n", run.first, CaseNames[c], o.sent, o.lost,
                        o.stray, o.total.p(50), o.total.p(90), o.total.p(99), o.total.p(100));
        }
        const Outcome &receiver = bench.outcomes.at({ run.first, ReceiverCase });
        const Outcome &udp = bench.outcomes.at({ run.first, UdpFloor });
        const Outcome &xtest = bench.outcomes.at({ run.first, XTestFloor });
        auto ratio = [&](double percent) {
            return receiver.total.p(percent) / (udp.total.p(percent) + xtest.total.p(percent));
        };
        std::printf("%6d/s %-12s %25s | %7.2f %7.2f %7.2f   (target: p50, p90 at most 1.20)\n", run.first,
                    "rcv/floors", "", ratio(50), ratio(90), ratio(99));
        const Outcome &relay = bench.outcomes.at({ run.first, BareRelayCase });
        auto relayRatio = [&](double percent) { return receiver.total.p(percent) / relay.total.p(percent); };
        std::printf("%6d/s %-12s %25s | %7.2f %7.2f %7.2f\n", run.first, "rcv/relay", "", relayRatio(50),
                    relayRatio(90), relayRatio(99));
    }

    std::printf("\nwhere the receiver's time goes, microseconds p50 / p90:\n");
    std::printf("%8s | %17s | %17s | %17s | %17s\n", "rate", "sent -> input sys", "XTest + round trip",
                "screen-saver check", "handed -> motion");
    for (const auto &run : runs) {
        const Breakdown &b = bench.breakdowns.at(run.first);
        std::printf("%6d/s | %8.0f %8.0f | %8.0f %8.0f | %8.1f %8.1f | %8.0f %8.0f\n", run.first,
                    b.toInputSystem.p(50), b.toInputSystem.p(90), b.injection.p(50), b.injection.p(90),
                    b.saverCheck.p(50), b.saverCheck.p(90), b.toMotion.p(50), b.toMotion.p(90));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    const auto settingsHome = BenchPhone::isolateSettings();
    QGuiApplication app(argc, argv);
    BenchPhone::pair();

    int rounds = 20;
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

    Bench bench;
    if (!bench.watcher.isWatching()) {
        std::fprintf(stderr, "Needs an X display with XInput2.\n");
        return 1;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    bench.xtest = XOpenDisplay(nullptr);
    if (!bench.xtest || !XTestQueryExtension(bench.xtest, &eventBase, &errorBase, &major, &minor)) {
        std::fprintf(stderr, "Needs an X display with XTest.\n");
        return 1;
    }
    if (!bench.relay.isReady()) {
        std::fprintf(stderr, "Cannot start the bare relay.\n");
        return 1;
    }
    if (!bench.bare.port) {
        std::fprintf(stderr, "Cannot bind a loopback socket.\n");
        return 1;
    }

    {
        LoopbackSocket probe;
        bench.receiverPort = probe.bind();
    }
    bench.input = std::make_shared<TimedInputSystem>(createInputSystem());
    Receiver receiver(bench.receiverPort, bench.input, nullptr);
    receiver.start();
    QMetaObject::invokeMethod(&receiver, [] {}, Qt::BlockingQueuedConnection); // socket bound

    // A few moves first, so that pairing and the first connection costs do
    // not count.
    bench.runReceiver(100, 10, false);

    for (int round = 1; round <= rounds; ++round) {
        for (const auto &run : runs) {
            bench.runReceiver(run.first, run.second, true);
            bench.runUdpFloor(run.first, run.second);
            bench.runXTestFloor(run.first, run.second);
            bench.runBareRelay(run.first, run.second);
            std::fprintf(stderr, "round %d of %d: %d/s done\n", round, rounds, run.first);
        }
    }
    printReport(bench, runs, rounds);

    XCloseDisplay(bench.xtest);
    return 0;
}

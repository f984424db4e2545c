// Move latency on Wayland: from a paired phone's datagram leaving its
// socket to the motion event that a Wayland client receives, through the
// real receiver and the real compositor and portal, at 100 and 1000 moves a
// second. The client is this program again, as a full-screen Qt window on
// the compositor, which stamps each motion as it gets it; both stamps come
// from the same monotonic clock.
//
// Which road the input takes is the receiver's own choice: the compositor's
// input server where the portal hands it out (remote desktop version 2 and
// libei, as on Debian 13), else the portal's calls; NOLU_NO_LIBEI=1 keeps it
// on the calls. bench/waylandlatency.sh runs both roads, and the X11 road
// for scale, one after the other. Alone, inside a session bus of its own:
//   env XDG_CURRENT_DESKTOP=GNOME XDG_RUNTIME_DIR=$(mktemp -d) dbus-run-session -- bench_waylandlatency
// Arguments: [--rounds N] [rate count]...  (default 3 rounds of 100/s x 200
// and 1000/s x 500).

#include "benchphone.h"
#include "inputsystem_portal_linux.h"
#include "loopback.h"
#include "portaldesktop.h"
#include "receiver.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QRasterWindow>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr int Timeout = 60000; // milliseconds; a bound for a loaded machine
constexpr int ResetMoves = 20; // of -120 pixels: into the window's left edge

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The client: every motion with its time of arrival, one line each, flushed.
class MotionWindow : public QRasterWindow
{
protected:
    void mouseMoveEvent(QMouseEvent *event) override
    {
        std::printf("%lld %d\n", static_cast<long long>(nowNs()), qRound(event->position().x()));
        std::fflush(stdout);
    }
    void paintEvent(QPaintEvent *) override {}
};

int windowMain(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    MotionWindow window;
    window.showFullScreen();
    return application.exec();
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, std::size_t(share * double(values.size()))));
}

struct Arrival
{
    qint64 ns;
    int x;
};

class Bench
{
public:
    ~Bench()
    {
        window.terminate();
        if (!window.waitForFinished(Timeout))
            window.kill();
        window.waitForFinished(Timeout);
        if (phone >= 0)
            ::close(phone);
    }

    bool start(QString *why);
    // One round at the rate; the latency of each move in microseconds, -1
    // for a move that never showed.
    std::vector<double> round(int rate, int count);

private:
    void send(int dx);
    bool settled(int timeoutMs);

    PortalDesktop desktop;
    std::shared_ptr<PortalInputSystem> system;
    std::unique_ptr<Receiver> receiver;
    QProcess window;
    QByteArray partial;
    std::vector<Arrival> arrivals;
    int phone = -1;
    sockaddr_in to {};
};

bool Bench::start(QString *why)
{
    if (!desktop.start(why))
        return false;
    system = std::make_shared<PortalInputSystem>(desktop.bus());
    if (!desktop.answerDialog(true, why))
        return false;
    if (!QTest::qWaitFor([&] { return system->availability() != Input::Availability::Waiting; }, Timeout)
        || system->availability() != Input::Availability::Ready) {
        *why = QStringLiteral("the portal did not grant the session");
        return false;
    }
    BenchPhone::pair();
    const quint16 port = freeUdpPort();
    receiver = std::make_unique<Receiver>(port, system, nullptr);
    receiver->start();

    phone = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), desktop.waylandDisplay());
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&window, &QProcess::readyReadStandardOutput, &window, [this] {
        partial += window.readAllStandardOutput();
        qsizetype end;
        while ((end = partial.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = partial.left(end).split(' ');
            partial.remove(0, end + 1);
            if (fields.size() == 2)
                arrivals.push_back({ fields[0].toLongLong(), fields[1].toInt() });
        }
    });
    window.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--window") });
    if (!window.waitForStarted(Timeout)) {
        *why = QStringLiteral("the client window did not start");
        return false;
    }
    // The pointer into the window, wherever both came up.
    for (int attempt = 0; attempt < 20 && arrivals.empty(); ++attempt) {
        send(attempt % 2 ? 40 : -40);
        (void)QTest::qWaitFor([&] { return !arrivals.empty(); }, 500);
    }
    if (arrivals.empty()) {
        *why = QStringLiteral("no motion reached the client window");
        return false;
    }
    return true;
}

void Bench::send(int dx)
{
    const QByteArray datagram = BenchPhone::datagram({ DeviceAction::Move, dx, 0 });
    ::sendto(phone, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

// Waits until no motion has come for a while: the moves before have all
// arrived.
bool Bench::settled(int timeoutMs)
{
    const qint64 deadline = nowNs() + qint64(timeoutMs) * 1000000;
    std::size_t seen = arrivals.size();
    qint64 quietSince = nowNs();
    while (nowNs() < deadline) {
        QTest::qWait(20);
        if (arrivals.size() != seen) {
            seen = arrivals.size();
            quietSince = nowNs();
        } else if (nowNs() - quietSince > 300000000) {
            return true;
        }
    }
    return false;
}

std::vector<double> Bench::round(int rate, int count)
{
    for (int i = 0; i < ResetMoves; ++i)
        send(-120);
    settled(Timeout);
    const int x0 = arrivals.empty() ? 0 : arrivals.back().x;
    arrivals.clear();

    std::vector<qint64> sent(std::size_t(count), 0);
    const auto period = std::chrono::nanoseconds(1000000000 / rate);
    auto next = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k) {
        std::this_thread::sleep_until(next);
        sent[std::size_t(k)] = nowNs();
        send(1);
        next += period;
    }
    (void)QTest::qWaitFor([&] { return !arrivals.empty() && arrivals.back().x >= x0 + count; }, Timeout);
    settled(Timeout);

    // Move k (from 1) is in once the pointer stands at x0 + k or beyond.
    std::vector<double> latencies;
    std::size_t at = 0;
    for (int k = 1; k <= count; ++k) {
        while (at < arrivals.size() && arrivals[at].x < x0 + k)
            ++at;
        latencies.push_back(at < arrivals.size() ? double(arrivals[at].ns - sent[std::size_t(k - 1)]) / 1000.0 : -1);
    }
    return latencies;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--window") == 0)
        return windowMain(argc, argv);

    const auto settings = BenchPhone::isolateSettings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);

    int rounds = 3;
    std::vector<std::pair<int, int>> runs;
    const QStringList arguments = application.arguments().mid(1);
    for (int i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--rounds") && i + 1 < arguments.size()) {
            rounds = arguments[++i].toInt();
        } else if (i + 1 < arguments.size()) {
            runs.emplace_back(arguments[i].toInt(), arguments[i + 1].toInt());
            ++i;
        }
    }
    if (runs.empty())
        runs = { { 100, 200 }, { 1000, 500 } };

    Bench bench;
    QString why;
    if (!bench.start(&why)) {
        std::fprintf(stderr, "bench_waylandlatency: %s\n", qPrintable(why));
        return 1;
    }
    const bool calls = qEnvironmentVariableIsSet("NOLU_NO_LIBEI");
    std::map<int, std::vector<double>> all;
    std::map<int, int> lost;
    for (int round = 1; round <= rounds; ++round) {
        for (const auto &[rate, count] : runs) {
            for (double latency : bench.round(rate, count)) {
                if (latency < 0)
                    ++lost[rate];
                else
                    all[rate].push_back(latency);
            }
        }
        std::fprintf(stderr, "round %d of %d done\n", round, rounds);
    }
    std::printf("microseconds from the move's datagram to the client's motion event (%s)\n",
                calls ? "portal calls" : "as the receiver chose: see its log");
    std::printf("%8s %7s %5s | %7s %7s %7s\n", "rate", "moves", "lost", "p50", "p90", "p99");
    for (const auto &[rate, latencies] : all)
        std::printf("%6d/s %7zu %5d | %7.0f %7.0f %7.0f\n", rate, latencies.size() + std::size_t(lost[rate]),
                    lost[rate], percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99));
    return 0;
}

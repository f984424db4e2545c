// The window's GUI thread under a hostile remote desktop client and a slow
// accessible application. The real window runs with its real click listener
// (XInput2 and AT-SPI) and a scripted channel, in a remote session whose
// client has acknowledged; a probe thread posts a call to the GUI thread
// every 20 ms and the GUI thread records how long each waited. Reported per
// scenario: p50, p99 and the longest wait (target: none over 100 ms).
//
// Scenarios, one after the other:
//   idle                      nothing happens
//   slow app, typing          the client types bursts of 64 characters into
//                             a text field of an application that answers
//                             every accessibility call after 140 ms
//   slow app, clicks          clicks into that application's text field
//   hostile stream            2 MiB of random bytes and oversize messages
//                             in random reads, with characters between
//
// Needs an X display and a D-Bus session with an accessibility bus:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- bench/bench_rdpstall
#include "channelmessages.h"
#include "countinginputsystem.h"
#include "fakechannelsystem.h"
#include "kesto.h"
#include "latencyprobe.h"
#include "textwindowprocess.h"
#include "x11windows.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int ProbeIntervalMs = 20;
constexpr int ScenarioMs = 5000;
constexpr int SlowAnswerMs = 140;
constexpr Rdp::ChannelHandle Channel = 1;
constexpr int LastPostsMs = 200; // for the posts still queued when a scenario ends

// Ends a scenario: no more posts, and the last ones are let in.
std::vector<double> stopProbe(LatencyProbe &probe)
{
    probe.stop();
    QTest::qWait(LastPostsMs);
    return probe.latencies();
}

void report(const char *scenario, const std::vector<double> &latencies)
{
    const double worst = latencies.empty() ? -1 : *std::max_element(latencies.begin(), latencies.end());
    std::printf("%-22s %5zu probes: p50 %6.1f ms, p99 %6.1f ms, max %6.1f ms%s\n", scenario, latencies.size(),
                percentile(latencies, 0.5), percentile(latencies, 0.99), worst,
                worst > 100 ? "  (over the 100 ms target)" : "");
    std::fflush(stdout);
}

quint16 sparePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    qputenv("XRDP_SESSION", "1"); // the scripted channel counts as a remote session's
    QApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QApplication::setApplicationName(QStringLiteral("Nolu"));
    QApplication app(argc, argv);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::fprintf(stderr, "needs an X display\n");
        return 2;
    }
    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
    qRegisterMetaType<InteractionListenerBase::WidgetType>("InteractionListenerBase::WidgetType");
    Rdp::WindowInformationChannel::registerMetaType();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("configured"), true);
        settings.setValue(QStringLiteral("autoupdate"), false);
        // Not a host name: the feed checks stay off, no traffic leaves loopback.
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("no update server"));
    }

    TextWindowProcess slowApplication;
    if (!slowApplication.start(QStringLiteral(NOLU_TEXTWINDOW), QPoint(600, 100), 20000)) {
        std::fprintf(stderr, "the text window did not start\n");
        return 1;
    }
    const QPoint field = slowApplication.widget(QStringLiteral("line")).center();

    auto client = std::make_shared<FakeChannelSystem>();
    client->clientProtocol = 2;
    ReceiverSetup setup;
    setup.port = sparePort();
    setup.inputSystem = std::make_shared<CountingInputSystem>();
    setup.channelSystem = client;
    kesto window(setup);
    window.hide();
    client->push(Channel, ChannelMessage::acknowledge());
    if (!client->waitUntilConsumed(Channel))
        return 1;
    // Until the application's field is in the accessibility tree, clicks
    // into it find nothing; the listener learns the field from a click.
    QTest::qWait(2000);
    X11Windows::clickAt(field);
    QTest::qWait(1000);

    LatencyProbe probe(&app, ProbeIntervalMs);
    std::printf("GUI thread waits, probe every %d ms, %d ms per scenario\n", ProbeIntervalMs, ScenarioMs);

    probe.start();
    QTest::qWait(ScenarioMs);
    report("idle", stopProbe(probe));

    slowApplication.stall(SlowAnswerMs, 5000);
    probe.start();
    for (int burst = 0; burst < ScenarioMs / 1000; ++burst) {
        ChannelMessage::Bytes characters;
        for (int i = 0; i < 64; ++i) {
            const ChannelMessage::Bytes one = ChannelMessage::unicodeCharacter('a' + i % 26);
            characters.insert(characters.end(), one.begin(), one.end());
        }
        client->push(Channel, characters);
        QTest::qWait(1000);
    }
    report("slow app, typing", stopProbe(probe));

    probe.start();
    for (int click = 0; click < ScenarioMs / 500; ++click) {
        X11Windows::clickAt(field);
        QTest::qWait(500);
    }
    report("slow app, clicks", stopProbe(probe));
    slowApplication.stall(0, 20000);

    std::mt19937 random(24);
    probe.start();
    QElapsedTimer spent;
    spent.start();
    std::size_t sent = 0;
    while (spent.elapsed() < ScenarioMs && sent < (std::size_t(2) << 20)) {
        ChannelMessage::Bytes chunk(1 + random() % 4096);
        for (std::uint8_t &byte : chunk)
            byte = std::uint8_t(random());
        if (random() % 4 == 0) { // an oversize message announcing 65535 bytes
            chunk = { ChannelMessage::UnicodeCharacter, 0, 0xff, 0xff };
            chunk.resize(4 + 0xffff, 'Q');
        }
        sent += chunk.size();
        client->push(Channel, chunk);
        QTest::qWait(10);
    }
    report("hostile stream", stopProbe(probe));
    std::printf("hostile stream: %zu bytes sent\n", sent);
    return 0;
}

// Hours of ordinary and hostile use of the real program: whether its memory,
// descriptors and threads stay flat, whether its GUI thread keeps answering,
// and whether every input of a paired phone reaches the X server and nothing
// is left held.
//
// Two copies of the program run on an X server of the benchmark's own, each
// with private settings and runtime folders:
// - the console copy, which takes the phones: five paired phones (one moving
//   the pointer 1000 times a second, four at 100 datagrams a second of
//   moves, clicks, wheel notches and letters), a sixth id paired and unpaired
//   every 5 s by writing the settings store, and a hostile sender announcing
//   10,000 new ids a minute;
// - the copy of a remote desktop session, whose window information channel
//   is served by the channel test server: its client leaves and connects
//   again every 30 s and types letters in between, while the phones' clicks
//   reach its click listener.
// - with --portal, a copy whose input goes through the desktop portal (the
//   tests' fake portal on the benchmark's session bus, approved at once), with
//   a phone of its own at 100 datagrams a second; the portal's back end stops
//   and starts again every 5 minutes. The program ends its portal session
//   when the back end goes, and asks again only at its next start, so that
//   copy's input counts until the first restart.
// All check the version feed of a loopback update server every minute (and
// fetch its banner picture); the ad feed and its pictures are fetched at each
// start, as the program does.
//
// Each copy's GUI thread is pinged every 10 ms through the window manager's
// ping on its tray icon; the wait is the event loop's latency. Reports at the
// first minute and at the end (and a progress line every 5 minutes):
// resident memory, descriptors and threads of each copy, the pings' p99 and
// maximum, and what the X server saw of the injected input against what was
// sent, with the keys and buttons the XTest devices still hold. At those
// reports the phones and the channel's client pause for a moment, so nothing
// is on its way while counting.
//
// Usage (as root: the channel socket lives under /run/xrdp):
//   bench_soak [--minutes M | --seconds S] [--portal] [--log-dir DIR]
// DIR receives each copy's own output; without it that output is dropped.
// SIGTERM or SIGINT ends the run early, with the end's report.

#include "channelmessages.h"
#include "datagrambuilder.h"
#include "channeltestserver.h"
#include "cpuwaitwatch.h"
#include "eventloopping.h"
#include "fakeremotedesktopportal.h"
#include "httptestserver.h"
#include "privateservers.h"
#include "procstatus.h"
#include "soakphones.h"
#include "syntheticinput_x11.h"
#include "systemtrayhost.h"
#include "testfeeds.h"
#include "testimages.h"
#include "xinputtally.h"
#include "xrdpfolderslock.h"

#include "receiver.h"

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int ReadyTimeoutMs = 30000;
constexpr int PingIntervalMs = 10;
constexpr int SampleIntervalMs = 10000;   // resources of both copies
constexpr int PairingToggleMs = 5000;     // a pairing and an unpairing every 10 s
constexpr int ChannelCycleMs = 30000;     // the client connects, types and leaves
constexpr int ChannelTypingMs = 15000;    // of the cycle, after the channel answers
constexpr int ChannelLetterIntervalMs = 100;
constexpr int ChannelAnswerTimeoutMs = 12000;
constexpr int VersionCheckMs = 60000;
constexpr int SpoofedIdsPerMinute = 10000;
constexpr int FastPhoneRate = 1000; // datagrams a second
constexpr int MixedPhoneRate = 100;
constexpr int MixedPhones = 4;
constexpr int CenterIntervalMs = 1000; // the pointer back to the middle
constexpr int DrainMs = 1500;          // after pausing, before counting
constexpr int ProgressIntervalMs = 5 * 60 * 1000;
constexpr int FirstReportMs = 60000;
constexpr int BackEndRestartMs = 5 * 60 * 1000;

const QString UpdateServer = QStringLiteral("update.nolu.test");

std::atomic<bool> endRequested { false };

void requestEnd(int)
{
    endRequested = true;
}
const QByteArray ToggledPhoneId = QByteArrayLiteral("soak-toggled");
const QByteArray PortalPhoneId = QByteArrayLiteral("soak-portal-phone");


QByteArray adFeed()
{
    QByteArray ads;
    for (const char *name : { "one", "two", "three" }) {
        ads += QByteArray("<ad type='beta'><title>") + name + "</title><body>an ad</body>"
            + "<image>http://update.nolu.test/ads/" + name + ".png</image>"
            + "<link>http://update.nolu.test/" + name + "</link></ad>";
    }
    return "<receiver><ads>" + ads + "</ads></receiver>";
}

quint16 sparePort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress);
    return probe.localPort();
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

struct Resources
{
    long rssKiB = -1;
    int descriptors = -1;
    int threads = -1;
};

// Datagrams the kernel dropped for the UDP socket bound to the port because
// its receive buffer was full; -1 if there is no such socket.
std::int64_t udpDrops(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wanted = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local rem st queues tr retrnsmt uid timeout inode ref pointer drops
        if (fields.size() >= 13 && fields.at(1).endsWith(wanted))
            return fields.at(12).toLongLong();
    }
    return -1;
}

Resources resourcesOf(qint64 pid)
{
    Resources result;
    const QString process = QString::number(pid);
    result.rssKiB = long(procStatusValue("VmRSS:", process));
    result.threads = int(procStatusValue("Threads:", process));
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    if (descriptors.exists())
        result.descriptors = int(descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
    return result;
}

// A session bus of the benchmark's own, which starts no service.
std::unique_ptr<QProcess> startSessionBus()
{
    QByteArray address;
    auto bus = startPrintingFirstLine(QStringLiteral("dbus-daemon"),
                                      { QStringLiteral("--config-file=" NOLU_SESSION_BUS_CONFIG),
                                        QStringLiteral("--nofork"), QStringLiteral("--print-address=1") },
                                      ReadyTimeoutMs, address);
    if (bus)
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    return bus;
}

int displayNumber()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    return display.mid(display.lastIndexOf(QLatin1Char(':')) + 1).section(QLatin1Char('.'), 0, 0).toInt();
}

// One copy of the program with settings and runtime folder of its own.
class Copy
{
public:
    Copy(const QString &name, const QString &root) : name(name), folder(root + QLatin1Char('/') + name)
    {
        QDir(folder).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(folder + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment(const QProcessEnvironment &base) const
    {
        QProcessEnvironment environment = base;
        environment.insert(QStringLiteral("HOME"), folder);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port));
        environment.insert(QStringLiteral("NOLU_TEST_VERSION_CHECK_MS"), QString::number(VersionCheckMs));
        return environment;
    }

    // The settings store of this copy, for this process.
    void useSettings() const
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder + QStringLiteral("/config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder + QStringLiteral("/config"));
    }

    bool start(const QProcessEnvironment &environment, const QString &logDir)
    {
        process.setProcessEnvironment(environment);
        if (logDir.isEmpty()) {
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
        } else {
            process.setStandardOutputFile(logDir + QLatin1Char('/') + name + QStringLiteral(".log"));
            process.setProcessChannelMode(QProcess::MergedChannels);
        }
        process.start(QStringLiteral(NOLU_EXECUTABLE), {});
        return process.waitForStarted(ReadyTimeoutMs);
    }

    void stop()
    {
        process.terminate();
        if (!process.waitForFinished(ReadyTimeoutMs)) {
            process.kill();
            process.waitForFinished(ReadyTimeoutMs);
        }
    }

    bool isRunning() const { return process.state() == QProcess::Running; }

    const QString name;
    const QString folder;
    const quint16 port = sparePort();
    QProcess process;
    unsigned long trayIcon = 0;
    std::vector<std::pair<double, Resources>> samples; // seconds into the run
};

// The remote desktop client behind the channel: connects, waits for the
// program to announce itself, types letters, and leaves; again and again.
class ChannelClient
{
public:
    explicit ChannelClient(ChannelTestServer &server) : server(server) {}

    // Called every 100 ms from the benchmark's event loop.
    void tick(qint64 nowMs)
    {
        if (cycleStart < 0 || nowMs - cycleStart >= ChannelCycleMs) {
            cycleStart = nowMs;
            typingSince = -1;
            leftThisCycle = false;
            ++cycles;
            server.setAnswersAnnounces(true);
            server.clientConnects({ ChannelMessage::ChannelName });
            return;
        }
        const qint64 inCycle = nowMs - cycleStart;
        if (typingSince < 0) {
            // Answered once and announced again: the channel is connected.
            if (announcesSinceConnect() >= 2) {
                typingSince = nowMs;
                ++connections;
            } else if (inCycle > ChannelAnswerTimeoutMs && !leftThisCycle) {
                leave();
            }
            return;
        }
        if (nowMs - typingSince < ChannelTypingMs) {
            if (!paused && nowMs - lastLetter >= ChannelLetterIntervalMs) {
                lastLetter = nowMs;
                server.send(ChannelMessage::unicodeCharacter(char32_t('a' + letters % 26)));
                ++letters;
            }
            return;
        }
        // Every letter read before the client goes, so none is lost by the
        // leaving itself.
        if (!leftThisCycle && server.unreadByProgram() == 0)
            leave();
    }

    void setPaused(bool pause) { paused = pause; }

    std::int64_t cycles = 0;
    std::int64_t connections = 0;
    std::int64_t letters = 0;

private:
    int announcesSinceConnect() const
    {
        const ChannelTestServer::Bytes bytes = server.received();
        const ChannelTestServer::Bytes wanted = ChannelMessage::announce(ChannelMessage::AnnounceOpened);
        int found = 0;
        for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), wanted.begin(), wanted.end())) != bytes.end();
             at += std::ptrdiff_t(wanted.size()))
            ++found;
        return found;
    }

    void leave()
    {
        leftThisCycle = true;
        server.clientLeaves();
    }

    ChannelTestServer &server;
    qint64 cycleStart = -1;
    qint64 typingSince = -1;
    qint64 lastLetter = 0;
    bool leftThisCycle = false;
    bool paused = false;
};

struct Options
{
    qint64 durationMs = 30 * 60 * 1000;
    QString logDir;
    bool portal = false;
};

bool parse(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); i += 2) {
        if (arguments.at(i) == QLatin1String("--portal")) {
            options.portal = true;
            --i;
            continue;
        }
        if (i + 1 >= arguments.size())
            return false;
        const QString &option = arguments.at(i);
        const QString &value = arguments.at(i + 1);
        bool number = false;
        const double amount = value.toDouble(&number);
        if (option == QLatin1String("--minutes") && number && amount > 0)
            options.durationMs = qint64(amount * 60000);
        else if (option == QLatin1String("--seconds") && number && amount > 0)
            options.durationMs = qint64(amount * 1000);
        else if (option == QLatin1String("--log-dir"))
            options.logDir = value;
        else
            return false;
    }
    return true;
}

// What the portal was asked to inject, in the units the phones send; its
// phone's moves all go one way, so their sum is their length.
struct PortalTally
{
    double moveX = 0;
    double moveY = 0;
    std::int64_t leftPresses = 0;
    std::int64_t leftReleases = 0;
    std::int64_t wheelSteps = 0;
    std::int64_t letters = 0;

    void add(const QStringList &calls)
    {
        for (const QString &call : calls) {
            const QStringList fields = call.split(QLatin1Char(' '));
            if (fields.size() != 3)
                continue; // outside the session, or not a notification
            const QString &kind = fields.at(0);
            if (kind == QLatin1String("NotifyPointerMotion")) {
                moveX += fields.at(1).toDouble();
                moveY += fields.at(2).toDouble();
            } else if (kind == QLatin1String("NotifyPointerButton") && fields.at(1) == QLatin1String("272")) {
                (fields.at(2) == QLatin1String("1") ? leftPresses : leftReleases) += 1;
            } else if (kind == QLatin1String("NotifyPointerAxisDiscrete")) {
                wheelSteps += std::abs(fields.at(2).toInt());
            } else if (kind == QLatin1String("NotifyKeyboardKeysym") && fields.at(2) == QLatin1String("1")) {
                const uint keysym = fields.at(1).toUInt(nullptr, 16);
                if (keysym >= 'a' && keysym <= 'z')
                    ++letters;
            }
        }
    }
};

class Soak
{
public:
    Soak(const Options &options, const QString &root) : options(options), root(root) {}

    int run();

private:
    bool prepare();
    bool startCopy(Copy &copy, const QProcessEnvironment &environment);
    bool startPortalCopy(const QProcessEnvironment &base);
    void sample();
    void togglePairing();
    void restartBackEnd();
    void centerPointer();
    void pauseInput(bool pause);
    void takePings(bool last);
    void printResources(const char *title, const std::vector<EventLoopPing::Histogram> &pings,
                        const std::vector<CpuWaitWatch::Figures> &cpu, bool growth);
    void printCheckpoint(const char *title, bool final);
    void printProgress();
    std::vector<SoakPhone *> allPhones() const;

    double seconds() const { return clock.elapsed() / 1000.0; }

    const Options options;
    const QString root;
    std::vector<std::unique_ptr<Copy>> copies; // the console's first
    Copy *console = nullptr;
    Copy *portalCopy = nullptr;
    HttpTestServer feeds;
    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    std::unique_ptr<SystemTrayHost> tray;
    std::unique_ptr<ChannelTestServer> channelServer;
    std::unique_ptr<ChannelClient> channelClient;
    std::vector<std::unique_ptr<SoakPhone>> phones;
    std::unique_ptr<SoakPhone> portalPhone;
    std::unique_ptr<SoakPhone> toggledPhone;
    std::unique_ptr<SpoofingSender> spoofer;
    std::unique_ptr<XInputTally> tally;
    std::unique_ptr<EventLoopPing> ping;
    std::unique_ptr<CpuWaitWatch> cpuWait;
    Display *display = nullptr;
    QElapsedTimer clock;

    bool toggledPaired = false;
    std::int64_t pairings = 0;
    std::int64_t pairingsConfirmed = 0;
    std::int64_t confirmationsAtPairing = 0;
    std::int64_t versionFeeds = 0, adFeeds = 0, pictures = 0;
    PortalTally portalSeen;
    SentInput portalSentAtRestart; // what its phone had sent when the back end first went
    double firstRestartAt = -1;
    std::int64_t backEndRestarts = 0;
    // The pings of the first minute, of the time after it, and of the
    // current progress period; one per copy.
    std::vector<EventLoopPing::Histogram> firstMinute, afterFirstMinute, progress;
    // The GUI threads' time on a CPU and waiting for one, in the same periods.
    std::vector<CpuWaitWatch::Figures> firstMinuteCpu, afterFirstMinuteCpu, progressCpu;
    bool pastFirstMinute = false;
    std::vector<Resources> atFirstMinute;
    double firstMinuteAt = 0;
};

bool Soak::startCopy(Copy &copy, const QProcessEnvironment &environment)
{
    const int iconsBefore = int(tray->icons().size());
    if (!copy.start(environment, options.logDir)) {
        std::fprintf(stderr, "%s: the program did not start\n", qPrintable(copy.name));
        return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (tray->icons().size() <= iconsBefore && waited.elapsed() < ReadyTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (tray->icons().size() <= iconsBefore) {
        std::fprintf(stderr, "%s: no tray icon within %d ms\n", qPrintable(copy.name), ReadyTimeoutMs);
        return false;
    }
    copy.trayIcon = tray->icons().constLast();
    return true;
}

// The fake portal's back end is found through a .portal file in the copy's
// data folder, as a desktop's own is in /usr/share.
bool Soak::startPortalCopy(const QProcessEnvironment &base)
{
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    if (!portal->publish()) {
        std::fprintf(stderr, "cannot publish the fake portal on the session bus\n");
        return false;
    }
    QProcessEnvironment environment = portalCopy->environment(base);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.remove(QStringLiteral("XRDP_SESSION"));
    const QString portals = portalCopy->folder + QStringLiteral("/data/xdg-desktop-portal/portals");
    QDir().mkpath(portals);
    QFile description(portals + QStringLiteral("/fake.portal"));
    if (!description.open(QIODevice::WriteOnly))
        return false;
    description.write("[portal]\nDBusName=" + FakeRemoteDesktopPortal::BackEndName.toUtf8()
                      + "\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop;\n");
    description.close();
    if (!startCopy(*portalCopy, environment))
        return false;
    QElapsedTimer waited;
    waited.start();
    while (!portal->dialogOpen() && waited.elapsed() < ReadyTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!portal->dialogOpen()) {
        std::fprintf(stderr, "the portal copy never asked for remote control\n");
        return false;
    }
    portal->answerDialog(0);

    // Input counts from the moment the session runs: until the program has
    // the portal's answer, what its phone sends goes nowhere.
    DeviceOptions phone;
    phone.id = PortalPhoneId;
    phone.softwareVersion = 0x32;
    const QByteArray move = DatagramBuilder(phone).build({ { DeviceAction::Move, 1, 0 } }).constFirst();
    QUdpSocket socket;
    waited.restart();
    bool injected = false;
    while (!injected && waited.elapsed() < ReadyTimeoutMs) {
        socket.writeDatagram(move, QHostAddress::LocalHost, portalCopy->port);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        injected = !portal->takeCalls().filter(QStringLiteral("NotifyPointerMotion")).isEmpty();
    }
    if (!injected) {
        std::fprintf(stderr, "the portal copy's session never ran\n");
        return false;
    }
    // The moves still on their way count for nothing either.
    waited.restart();
    while (waited.elapsed() < DrainMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    portal->takeCalls();
    return true;
}

bool Soak::prepare()
{
    // A release one above the running one, which the settings say to
    // ignore: the banner shows and its picture is fetched, no dialog waits.
    feeds.setResponse(QStringLiteral("/rss/versions.xml"), HttpTestServer::ok(TestFeeds::newerVersion()));
    feeds.setResponse(QStringLiteral("/banner.png"), HttpTestServer::ok(png(QSize(500, 50), Qt::magenta)));
    feeds.setResponse(QStringLiteral("/res/receiver-ads.xml"), HttpTestServer::ok(adFeed()));
    for (const char *name : { "one", "two", "three" })
        feeds.setResponse(QStringLiteral("/ads/%1.png").arg(QLatin1String(name)),
                          HttpTestServer::ok(png(QSize(48, 48), Qt::darkCyan)));

    copies.push_back(std::make_unique<Copy>(QStringLiteral("console"), root));
    copies.push_back(std::make_unique<Copy>(QStringLiteral("remote-session"), root));
    if (options.portal)
        copies.push_back(std::make_unique<Copy>(QStringLiteral("portal"), root));
    console = copies.front().get();
    portalCopy = options.portal ? copies.back().get() : nullptr;
    const std::size_t count = copies.size();
    firstMinute = afterFirstMinute = progress = std::vector<EventLoopPing::Histogram>(count);
    firstMinuteCpu = afterFirstMinuteCpu = progressCpu = std::vector<CpuWaitWatch::Figures>(count);
    atFirstMinute = std::vector<Resources>(count);

    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    for (auto copy = copies.rbegin(); copy != copies.rend(); ++copy) {
        (*copy)->useSettings();
        QSettings settings;
        settings.setValue(QStringLiteral("configured"), true);
        settings.setValue(QStringLiteral("autoupdate"), true);
        settings.setValue(QStringLiteral("ignoreversion"), 51);
        settings.setValue(QStringLiteral("updateServer"), UpdateServer);
        if (copy->get() == portalCopy) {
            Receiver::Device phone;
            phone.id = QString::fromLatin1(PortalPhoneId);
            phone.name = QStringLiteral("Soak portal phone");
            setPaired(phone, true);
        }
    }
    // The console's store stays this process's from here on.
    for (int i = 0; i <= MixedPhones; ++i) {
        Receiver::Device phone;
        phone.id = QStringLiteral("soak-phone-%1").arg(i);
        phone.name = QStringLiteral("Soak phone %1").arg(i);
        setPaired(phone, true);
    }

    tray = std::make_unique<SystemTrayHost>();
    if (!tray->isValid()) {
        std::fprintf(stderr, "cannot run a system tray on display %s\n", qgetenv("DISPLAY").constData());
        return false;
    }
    {
        XrdpFoldersLock lock;
        if (!lock.acquire(ReadyTimeoutMs * 10)) {
            std::fprintf(stderr, "the xrdp socket folders stay taken by another test\n");
            return false;
        }
        channelServer = std::make_unique<ChannelTestServer>(displayNumber());
    }
    if (!channelServer->isListening()) {
        std::fprintf(stderr, "cannot serve the channel socket (needs root for its folder)\n");
        return false;
    }
    channelServer->setAnswersAnnounces(true);
    channelClient = std::make_unique<ChannelClient>(*channelServer);

    const QProcessEnvironment base = feeds.proxyEnvironment();
    QProcessEnvironment consoleEnvironment = console->environment(base);
    consoleEnvironment.remove(QStringLiteral("XRDP_SESSION"));
    QProcessEnvironment remoteEnvironment = copies.at(1)->environment(base);
    remoteEnvironment.insert(QStringLiteral("XRDP_SESSION"), QStringLiteral("1"));
    if (!startCopy(*console, consoleEnvironment) || !startCopy(*copies.at(1), remoteEnvironment))
        return false;
    if (portalCopy && !startPortalCopy(base))
        return false;

    display = XOpenDisplay(nullptr);
    tally = std::make_unique<XInputTally>();
    if (!display || !tally->isWatching()) {
        std::fprintf(stderr, "cannot watch the display's input\n");
        return false;
    }

    phones.push_back(std::make_unique<SoakPhone>(SoakPhone::Fast, "soak-phone-0", console->port, FastPhoneRate));
    for (int i = 1; i <= MixedPhones; ++i)
        phones.push_back(std::make_unique<SoakPhone>(SoakPhone::Mixed, QByteArray("soak-phone-") + QByteArray::number(i),
                                                     console->port, MixedPhoneRate));
    if (portalCopy)
        portalPhone = std::make_unique<SoakPhone>(SoakPhone::Mixed, PortalPhoneId, portalCopy->port,
                                                  MixedPhoneRate, true);
    for (SoakPhone *phone : allPhones()) {
        if (!phone->start(ReadyTimeoutMs)) {
            std::fprintf(stderr, "a paired phone was never confirmed\n");
            return false;
        }
    }
    // Hellos only: what it sends is never input.
    toggledPhone = std::make_unique<SoakPhone>(SoakPhone::Hello, ToggledPhoneId, console->port, 5);
    toggledPhone->start(0);
    spoofer = std::make_unique<SpoofingSender>(console->port, SpoofedIdsPerMinute);
    spoofer->start();
    std::vector<unsigned long> icons;
    for (const auto &copy : copies)
        icons.push_back(copy->trayIcon);
    ping = std::make_unique<EventLoopPing>(icons, PingIntervalMs);
    std::vector<qint64> pids;
    for (const auto &copy : copies)
        pids.push_back(copy->process.processId());
    cpuWait = std::make_unique<CpuWaitWatch>(pids);
    return ping->isRunning();
}

void Soak::sample()
{
    for (const auto &copy : copies)
        copy->samples.emplace_back(seconds(), resourcesOf(copy->process.processId()));
    for (const HttpTestServer::Request &request : feeds.requests()) {
        const QString path = request.url.path();
        if (path == QLatin1String("/rss/versions.xml"))
            ++versionFeeds;
        else if (path == QLatin1String("/res/receiver-ads.xml"))
            ++adFeeds;
        else if (path.endsWith(QLatin1String(".png")))
            ++pictures;
    }
    // The server would otherwise keep every request of the run, and the
    // portal every call.
    feeds.clearRequests();
    if (portal)
        portalSeen.add(portal->takeCalls());
}

void Soak::togglePairing()
{
    Receiver::Device phone;
    phone.id = QString::fromLatin1(ToggledPhoneId);
    phone.name = QStringLiteral("Soak toggled");
    if (toggledPaired && toggledPhone->confirmations() > confirmationsAtPairing)
        ++pairingsConfirmed;
    toggledPaired = !toggledPaired;
    setPaired(phone, toggledPaired);
    if (toggledPaired) {
        ++pairings;
        confirmationsAtPairing = toggledPhone->confirmations();
    }
}

// The first time, what the portal copy's phone sent up to here is what
// should have reached the portal: its session ends with the back end.
void Soak::restartBackEnd()
{
    if (firstRestartAt < 0) {
        portalPhone->pause();
        QElapsedTimer drained;
        drained.start();
        while (drained.elapsed() < DrainMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        portalSeen.add(portal->takeCalls());
        portalSentAtRestart = portalPhone->sent();
        firstRestartAt = seconds();
        portalPhone->resume();
    }
    portal->stopBackEnd();
    QTimer::singleShot(1000, [this] { portal->startBackEnd(); });
    ++backEndRestarts;
}

void Soak::centerPointer()
{
    const Window root = DefaultRootWindow(display);
    XWarpPointer(display, None, root, 0, 0, 0, 0, DisplayWidth(display, 0) / 2, DisplayHeight(display, 0) / 2);
    XFlush(display);
}

std::vector<SoakPhone *> Soak::allPhones() const
{
    std::vector<SoakPhone *> all;
    for (const auto &phone : phones)
        all.push_back(phone.get());
    if (portalPhone)
        all.push_back(portalPhone.get());
    return all;
}

void Soak::pauseInput(bool pause)
{
    for (SoakPhone *phone : allPhones())
        pause ? phone->pause() : phone->resume();
    channelClient->setPaused(pause);
}

void Soak::takePings(bool last)
{
    const std::vector<EventLoopPing::Histogram> waits = ping->takeWaits(last);
    const std::vector<CpuWaitWatch::Figures> cpu = cpuWait->take();
    for (std::size_t i = 0; i < copies.size(); ++i) {
        (pastFirstMinute ? afterFirstMinute : firstMinute)[i].add(waits[i]);
        progress[i].add(waits[i]);
        for (CpuWaitWatch::Figures *figures : { &(pastFirstMinute ? afterFirstMinuteCpu : firstMinuteCpu)[i],
                                                &progressCpu[i] }) {
            figures->onCpuMs += cpu[i].onCpuMs;
            figures->waitedMs += cpu[i].waitedMs;
            figures->periodMs += cpu[i].periodMs;
            figures->longestWaitMs = std::max(figures->longestWaitMs, cpu[i].longestWaitMs);
        }
    }
}

void Soak::printResources(const char *title, const std::vector<EventLoopPing::Histogram> &pings,
                          const std::vector<CpuWaitWatch::Figures> &cpu, bool growth)
{
    std::printf("\n%s, %.0f s into the run, load average %.2f:\n", title, seconds(), loadAverage());
    std::printf("  %-16s %9s %6s %8s %13s %12s %8s %14s %14s %16s\n", "copy", "RSS MB", "fds", "threads",
                "ping p99 ms", "ping max ms", "pings", "GUI on CPU %", "GUI waited %", "longest wait ms");
    for (std::size_t index = 0; index < copies.size(); ++index) {
        const Copy &copy = *copies[index];
        const Resources now = resourcesOf(copy.process.processId());
        const EventLoopPing::Histogram &waits = pings[index];
        const CpuWaitWatch::Figures &gui = cpu[index];
        const double period = std::max(1.0, gui.periodMs);
        std::printf("  %-16s %9.1f %6d %8d %13.1f %12.1f %8lld %14.1f %14.1f %16.1f%s\n", qPrintable(copy.name),
                    now.rssKiB / 1024.0, now.descriptors, now.threads, waits.percentile(0.99), waits.max(),
                    static_cast<long long>(waits.count()), 100 * gui.onCpuMs / period, 100 * gui.waitedMs / period,
                    gui.longestWaitMs, copy.isRunning() ? "" : "  (NOT RUNNING)");
        if (!growth)
            continue;
        const Resources &first = atFirstMinute[index];
        const double hours = (seconds() - firstMinuteAt) / 3600.0;
        // Least squares over the samples after the first minute.
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        int minFds = INT_MAX, maxFds = 0, minThreads = INT_MAX, maxThreads = 0;
        for (const auto &[at, resources] : copy.samples) {
            if (at < firstMinuteAt)
                continue;
            const double x = at / 3600.0, y = resources.rssKiB / 1024.0;
            n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
            minFds = std::min(minFds, resources.descriptors), maxFds = std::max(maxFds, resources.descriptors);
            minThreads = std::min(minThreads, resources.threads);
            maxThreads = std::max(maxThreads, resources.threads);
        }
        const double slope = n > 1 && n * sxx - sx * sx > 0 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
        std::printf("  %-16s after the first minute: RSS %+.2f MB over %.2f h (%+.2f MB/h; fitted %+.2f MB/h"
                    " over %d samples), fds %d..%d (%d at 1 min), threads %d..%d (%d at 1 min)\n",
                    "", (now.rssKiB - first.rssKiB) / 1024.0, hours,
                    hours > 0 ? (now.rssKiB - first.rssKiB) / 1024.0 / hours : 0.0, slope, int(n), minFds, maxFds,
                    first.descriptors, minThreads, maxThreads, first.threads);
    }
}

void Soak::printCheckpoint(const char *title, bool final)
{
    SentInput sent;
    for (const auto &phone : phones)
        sent += phone->sent();
    const XInputTally::Seen seen = tally->seen();
    const SyntheticInput::Held held = SyntheticInput::held(display);
    const std::int64_t letters = sent.characters + channelClient->letters;

    printResources(title, final ? afterFirstMinute : firstMinute, final ? afterFirstMinuteCpu : firstMinuteCpu, final);
    if (final) {
        std::printf("  pings of the whole run, p99/max ms:");
        for (std::size_t i = 0; i < copies.size(); ++i) {
            EventLoopPing::Histogram whole = firstMinute[i];
            whole.add(afterFirstMinute[i]);
            std::printf(" %s %.1f/%.1f", qPrintable(copies[i]->name), whole.percentile(0.99), whole.max());
        }
        std::printf("\n");
    }
    std::printf("  input seen by the X server of what was sent (%lld datagrams from the console's phones):\n",
                static_cast<long long>(sent.datagrams));
    std::printf("    pointer |dx| %.0f of %lld, |dy| %.0f of %lld\n", seen.moveX, static_cast<long long>(sent.moveX),
                seen.moveY, static_cast<long long>(sent.moveY));
    std::printf("    left clicks %lld pressed, %lld released of %lld\n", static_cast<long long>(seen.leftPresses),
                static_cast<long long>(seen.leftReleases), static_cast<long long>(sent.clicks));
    std::printf("    wheel notches %lld towards the user of %lld (half a notch may wait in the receiver), %lld away\n",
                static_cast<long long>(seen.wheelTowards), static_cast<long long>(sent.wheelNotches),
                static_cast<long long>(seen.wheelAway));
    std::printf("    letters %lld of %lld (%lld from the phones, %lld over the channel)\n",
                static_cast<long long>(seen.letters), static_cast<long long>(letters),
                static_cast<long long>(sent.characters), static_cast<long long>(channelClient->letters));
    const std::int64_t lost = std::llabs(std::llround(seen.moveX) - sent.moveX)
        + std::llabs(std::llround(seen.moveY) - sent.moveY) + std::llabs(seen.leftPresses - sent.clicks)
        + std::llabs(seen.leftReleases - sent.clicks)
        + std::max<std::int64_t>(0, std::llabs(seen.wheelTowards - sent.wheelNotches) - 1) + seen.wheelAway
        + std::llabs(seen.letters - letters);
    QStringList heldNames;
    for (unsigned keycode : held.keycodes)
        heldNames << QStringLiteral("key %1").arg(keycode);
    for (unsigned button : held.buttons)
        heldNames << QStringLiteral("button %1").arg(button);
    std::printf("    lost or extra: %lld; held by the XTest devices: %s\n", static_cast<long long>(lost),
                heldNames.isEmpty() ? "nothing" : qPrintable(heldNames.join(QStringLiteral(", "))));
    std::printf("    datagrams the kernel dropped at the console copy's socket (receive buffer full): %lld\n",
                static_cast<long long>(udpDrops(console->port)));
    if (portal) {
        portalSeen.add(portal->takeCalls());
        const SentInput portalSent = firstRestartAt < 0 ? portalPhone->sent() : portalSentAtRestart;
        std::printf("  portal copy, %s: pointer |dx| %.0f of %lld, |dy| %.0f of %lld, left %lld pressed %lld"
                    " released of %lld, wheel steps %lld of %lld, letters %lld of %lld; kernel drops %lld\n",
                    firstRestartAt < 0 ? "so far"
                                       : qPrintable(QStringLiteral("until its back end first went, at %1 s")
                                                        .arg(firstRestartAt, 0, 'f', 0)),
                    portalSeen.moveX, static_cast<long long>(portalSent.moveX), portalSeen.moveY,
                    static_cast<long long>(portalSent.moveY), static_cast<long long>(portalSeen.leftPresses),
                    static_cast<long long>(portalSeen.leftReleases), static_cast<long long>(portalSent.clicks),
                    static_cast<long long>(portalSeen.wheelSteps), static_cast<long long>(portalSent.wheelNotches),
                    static_cast<long long>(portalSeen.letters), static_cast<long long>(portalSent.characters),
                    static_cast<long long>(udpDrops(portalCopy->port)));
        std::printf("  portal back end restarted %lld times\n", static_cast<long long>(backEndRestarts));
    }
    std::printf("  pairings %lld, confirmed while paired %lld; spoofed ids sent %lld; feeds fetched: version %lld,"
                " ads %lld, pictures %lld; channel: %lld client connects, %lld connected\n",
                static_cast<long long>(pairings), static_cast<long long>(pairingsConfirmed),
                static_cast<long long>(spoofer->sent()), static_cast<long long>(versionFeeds),
                static_cast<long long>(adFeeds), static_cast<long long>(pictures),
                static_cast<long long>(channelClient->cycles), static_cast<long long>(channelClient->connections));
    std::fflush(stdout);
}

void Soak::printProgress()
{
    takePings(false);
    std::printf("progress %.0f s:", seconds());
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const Resources now = resourcesOf(copies[i]->process.processId());
        std::printf(" %s RSS %.1f MB fds %d threads %d ping p99 %.1f max %.1f ms, GUI waited for a CPU %.1f%% (at most"
                    " %.0f ms in 100 ms);", qPrintable(copies[i]->name), now.rssKiB / 1024.0, now.descriptors, now.threads,
                    progress[i].percentile(0.99), progress[i].max(),
                    100 * progressCpu[i].waitedMs / std::max(1.0, progressCpu[i].periodMs), progressCpu[i].longestWaitMs);
        progress[i] = EventLoopPing::Histogram();
        progressCpu[i] = CpuWaitWatch::Figures();
    }
    std::printf(" load %.2f\n", loadAverage());
    std::fflush(stdout);
}

int Soak::run()
{
    if (!prepare())
        return 1;
    clock.start();
    std::printf("soak of %.1f minutes on display %s:", options.durationMs / 60000.0, qgetenv("DISPLAY").constData());
    for (const auto &copy : copies)
        std::printf(" %s copy on port %u;", qPrintable(copy->name), unsigned(copy->port));
    std::printf("\n");
    std::fflush(stdout);

    QTimer sampling, pairing, channelTicks, centering, progressTimer, backEnd;
    QObject::connect(&sampling, &QTimer::timeout, [this] { sample(); });
    QObject::connect(&pairing, &QTimer::timeout, [this] { togglePairing(); });
    QObject::connect(&channelTicks, &QTimer::timeout, [this] { channelClient->tick(clock.elapsed()); });
    QObject::connect(&centering, &QTimer::timeout, [this] { centerPointer(); });
    QObject::connect(&progressTimer, &QTimer::timeout, [this] { printProgress(); });
    QObject::connect(&backEnd, &QTimer::timeout, [this] { restartBackEnd(); });
    sampling.start(SampleIntervalMs);
    pairing.start(PairingToggleMs);
    channelTicks.start(100);
    centering.start(CenterIntervalMs);
    progressTimer.start(ProgressIntervalMs);
    if (portal)
        backEnd.start(BackEndRestartMs);
    sample();

    QEventLoop loop;
    // Pauses the input, waits for it to drain, counts, and goes on.
    const auto checkpointAt = [&](qint64 atMs, const char *title, bool final) {
        QTimer::singleShot(std::max<qint64>(0, atMs - clock.elapsed()), [&, title, final] {
            takePings(final);
            if (!final) {
                pastFirstMinute = true;
                firstMinuteAt = seconds();
                for (std::size_t i = 0; i < copies.size(); ++i)
                    atFirstMinute[i] = resourcesOf(copies[i]->process.processId());
            }
            pauseInput(true);
            QTimer::singleShot(DrainMs, [&, title, final] {
                printCheckpoint(title, final);
                if (final)
                    loop.quit();
                else
                    pauseInput(false);
            });
        });
    };
    checkpointAt(FirstReportMs, "after the first minute", false);
    const qint64 endMs = std::max<qint64>(options.durationMs, FirstReportMs + DrainMs + 1000);
    QTimer ending;
    QObject::connect(&ending, &QTimer::timeout, [&] {
        if (!endRequested || !pastFirstMinute)
            return;
        ending.stop();
        std::printf("\nended early by a signal\n");
        checkpointAt(0, "at the end", true);
    });
    ending.start(200);
    checkpointAt(endMs, "at the end", true);
    loop.exec();

    spoofer->stop();
    toggledPhone->stop();
    for (SoakPhone *phone : allPhones())
        phone->stop();
    ping.reset();
    cpuWait.reset();
    for (const auto &copy : copies)
        copy->stop();
    {
        XrdpFoldersLock lock;
        lock.acquire(ReadyTimeoutMs * 10);
        channelServer.reset();
    }
    tally.reset();
    XCloseDisplay(display);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    Options options;
    {
        QCoreApplication commandLine(argc, argv);
        if (!parse(QCoreApplication::arguments(), options)) {
            std::fprintf(stderr, "usage: %s [--minutes M | --seconds S] [--portal] [--log-dir DIR]\n", argv[0]);
            return 2;
        }
    }
    if (!options.logDir.isEmpty())
        QDir().mkpath(options.logDir);

    // Everything of the run stays in one temporary folder: the bench's own
    // settings never touch the user's.
    QTemporaryDir root;
    qputenv("HOME", root.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", root.path().toLocal8Bit());
    const std::unique_ptr<QProcess> xvfb = startXvfb(ReadyTimeoutMs);
    const std::unique_ptr<QProcess> bus = startSessionBus();
    if (!xvfb || !bus) {
        std::fprintf(stderr, "cannot start %s\n", xvfb ? "a session bus" : "Xvfb");
        return 1;
    }

    std::signal(SIGTERM, requestEnd);
    std::signal(SIGINT, requestEnd);
    QCoreApplication app(argc, argv);
    int result = 0;
    {
        Soak soak(options, root.path());
        result = soak.run();
    }
    for (QProcess *process : { bus.get(), xvfb.get() }) {
        process->terminate();
        process->waitForFinished();
    }
    return result;
}

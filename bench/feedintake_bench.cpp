// The window takes in the largest feeds it accepts: an ad feed and a version
// feed just under the downloaders' size cap, whose first ads and release
// carry the longest texts kept, and pictures of the largest accepted size.
// Prints the peak resident memory above idle and the GUI thread's longest
// stall, measured by a 1 ms timer on the GUI thread, and that stall split
// into the feeds' intake (up to the panel's first layout pass) and the
// panel's filling (from that pass on), with how much of the longest stall
// the GUI thread spent on a core: on a busy machine the rest is waiting
// for one.
//
// The server runs in a child process (this program again, with --serve):
// in the measured process its socket buffers would count as the window's
// memory and its writes as the window's stalls.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_feedintake [--runs N]

#include "adfeed.h"
#include "adpanel.h"
#include "adupdate.h"
#include "boundedpicture.h"
#include "downloader.h"
#include "feedtext.h"
#include "httptestserver.h"
#include "procstatus.h"
#include "kesto.h"
#include "update.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

namespace {

const QString ServerHost = QStringLiteral("update.nolu.test");
// The window's own ad check gets an empty list, so that the idle window
// has nothing to show; the large feed is asked for by the bench.
const QString EmptyAdFeedPath = QStringLiteral("/res/receiver-ads.xml");
const QString LargeAdFeedPath = QStringLiteral("/res/large-ads.xml");
// milliseconds; a run that takes longer has failed, it is not just slow
constexpr int SettleLimitMs = 60000;
constexpr int IdleMs = 1000;

// Runs the event loop until done() holds; false when limitMs passed first.
// Sleeps between events rather than spinning: a busy loop here would take
// a core from the worker threads being measured.
bool runUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer wake; // the loop looks at done() at least this often
    wake.start(20);
    while (!done()) {
        if (elapsed.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Starts the peak resident size afresh from the current one.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

QByteArray longText(char letter)
{
    // Markup the label keeps, so that the rich text is as heavy as allowed.
    QByteArray text;
    while (text.size() < FeedText::MaxLength)
        text += QByteArray("<b>") + QByteArray(20, letter) + "</b> <a href='http://www.nolu.test/'>link</a><br>";
    return text.left(FeedText::MaxLength);
}

// Kept ads first, then ignored ones while the feed stays within the cap:
// a feed over it is refused unread, which would measure nothing.
QByteArray adFeed()
{
    const QByteArray head = "<receiver><ads>";
    const QByteArray tail = "</ads></receiver>";
    QByteArray ads;
    for (int i = 0;; ++i) {
        const QByteArray ad = "<ad type='type " + QByteArray::number(i % 4) + "'><title><![CDATA[" + longText('t')
                              + "]]></title><body><![CDATA[" + longText('b') + "]]></body><image>http://"
                              + ServerHost.toLatin1() + "/pic" + QByteArray::number(i % AdFeed::MaxAds)
                              + ".png</image><link>http://www.nolu.test/" + QByteArray::number(i) + "</link></ad>";
        if (head.size() + ads.size() + ad.size() + tail.size() > Downloader::MaxBodySize)
            break;
        ads += ad;
    }
    return head + ads + tail;
}

QByteArray versionFeed()
{
    const QByteArray head = "<rss><channel qel:name='nolu-update'>";
    const QByteArray tail = "</channel></rss>";
    QByteArray items;
    for (int i = 0;; ++i) {
        const QByteArray item = "<item><enclosure qel:version='" + QByteArray::number(51 + i % 10)
                                + "' qel:platform='win'/><description><![CDATA[" + longText('d')
                                + "]]></description><link>http://www.nolu.test/dl</link><qel:updateimage>http://"
                                + ServerHost.toLatin1() + "/banner.png</qel:updateimage><qel:updatedesc><![CDATA["
                                + longText('u') + "]]></qel:updatedesc></item>";
        if (head.size() + items.size() + item.size() + tail.size() > Downloader::MaxBodySize)
            break;
        items += item;
    }
    return head + items + tail;
}

// The largest picture that is decoded: MaxSide on each side, with noise so
// that it does not compress to nothing.
QByteArray largestPicture(int seed)
{
    QImage image(BoundedPicture::MaxSide, BoundedPicture::MaxSide, QImage::Format_RGB32);
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); x += 8) {
            state = state * 1664525u + 1013904223u;
            for (int k = 0; k < 8; ++k)
                line[x + k] = state;
        }
    }
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 1);
    return data;
}

struct Result
{
    double peakAboveIdleMb = 0;
    double longestStallMs = 0;
    double longestIntakeStallMs = 0; // before the panel's first pass
    double longestPanelStallMs = 0;  // from that pass on
    double longestStallCpuMs = 0;    // of the longest stall, time on a core
    double longestBusyMs = 0;        // the most time on a core of any stall
    double seconds = 0;
    int adsShown = 0;
    bool settled = false;
};

Result runOnce()
{
    QSettings().clear();
    QSettings().setValue(QStringLiteral("configured"), true);
    QSettings().setValue(QStringLiteral("updateServer"), ServerHost);
    QSettings().setValue(QStringLiteral("ignoreversion"), 0xFFu); // banner, no modal dialog
    QDir(AdUpdate::imageFolder()).removeRecursively();

    // Idle: the window up, its empty ad list taken in, nothing else fetched
    // (auto-update off).
    ReceiverSetup setup;
    setup.port = 0;
    auto window = std::make_unique<kesto>(setup);
    window->show();
    auto *windowAds = window->findChild<AdUpdate *>();
    Result result;
    if (!runUntil([windowAds] { return !windowAds->isBusy(); }, SettleLimitMs))
        return result;
    runUntil([] { return false; }, IdleMs);
    const qint64 idleKb = procStatusValue("VmRSS:");
    resetPeak();

    QElapsedTimer sinceTick;
    double longestIntake = 0;
    double longestPanel = 0;
    double longestCpu = 0;
    double longestBusy = 0;
    double cpuAtTick = threadCpuMs();
    // A stall that contains the first pass counts for the panel.
    bool panelStarted = false;
    QObject::connect(window->findChild<AdPanel *>(), &AdPanel::laidOut, window.get(),
                     [&panelStarted] { panelStarted = true; });
    QTimer ticker;
    ticker.setInterval(1);
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        double &longest = panelStarted ? longestPanel : longestIntake;
        const double stall = sinceTick.nsecsElapsed() / 1e6;
        const double cpu = threadCpuMs();
        if (stall > qMax(longestIntake, longestPanel))
            longestCpu = cpu - cpuAtTick;
        longestBusy = qMax(longestBusy, cpu - cpuAtTick);
        longest = qMax(longest, stall);
        cpuAtTick = cpu;
        sinceTick.restart();
    });
    QElapsedTimer total;
    total.start();
    sinceTick.start();
    ticker.start();

    // What the program does at start with auto-update on: both feeds at
    // once, the version check through the window's own option.
    window->findChild<QAction *>(QStringLiteral("actionAutoUpdate"))->setChecked(true);
    // An ad checker like the window's own, handing its list to the window.
    auto *own = new AdUpdate(QUrl(QStringLiteral("http://") + ServerHost + LargeAdFeedPath), window.get());
    QObject::connect(own, &AdUpdate::contentReceived, window.get(),
                     [&window](AdEntryList list) {
                         QMetaObject::invokeMethod(window.get(), "onContentReceived", Q_ARG(AdEntryList, list));
                     },
                     Qt::QueuedConnection);

    auto *grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    auto *banner = window->findChild<QLabel *>(QStringLiteral("bannerLabel"));
    const auto shown = [grid] {
        int ads = 0;
        for (int row = 0; row < grid->rowCount(); ++row) {
            QLayoutItem *picture = grid->itemAtPosition(row, 0);
            const auto *label = picture ? qobject_cast<QLabel *>(picture->widget()) : nullptr;
            ads += grid->itemAtPosition(row, 1) && label && !label->pixmap().isNull() ? 1 : 0;
        }
        return ads;
    };
    // Settled: both feeds read, every picture downloaded, decoded and
    // shown, the banner's included.
    const bool settled = runUntil([&] {
        const QList<Update *> checkers = window->findChildren<Update *>();
        const auto *panel = window->findChild<AdPanel *>();
        return !own->isBusy() && !checkers.isEmpty() && !checkers.constFirst()->isBusy() && panel
               && !panel->isDecoding() && !panel->isWritingTexts() && shown() == AdFeed::MaxAds
               && !banner->pixmap().isNull();
    }, SettleLimitMs);
    ticker.stop();
    if (!settled) {
        const QList<Update *> checkers = window->findChildren<Update *>();
        const auto *panel = window->findChild<AdPanel *>();
        std::printf("unsettled: ads %s, version %s, decoding %s, texts %s, banner %s\n",
                    own->isBusy() ? "busy" : "read",
                    checkers.isEmpty() ? "none" : checkers.constFirst()->isBusy() ? "busy" : "read",
                    panel && panel->isDecoding() ? "yes" : "no",
                    panel && panel->isWritingTexts() ? "being written" : "written",
                    banner->pixmap().isNull() ? "none" : "shown");
    }

    result.settled = settled;
    result.peakAboveIdleMb = (procStatusValue("VmHWM:") - idleKb) / 1024.0;
    result.longestIntakeStallMs = longestIntake;
    result.longestPanelStallMs = longestPanel;
    result.longestStallMs = qMax(longestIntake, longestPanel);
    result.longestStallCpuMs = longestCpu;
    result.longestBusyMs = longestBusy;
    result.seconds = total.elapsed() / 1000.0;
    result.adsShown = shown();
    return result;
}

// The child process: serves the feeds and pictures until it is ended.
int serve(QCoreApplication &app)
{
    HttpTestServer server;
    server.setResponse(EmptyAdFeedPath, HttpTestServer::ok("<receiver><ads/></receiver>"));
    server.setResponse(LargeAdFeedPath, HttpTestServer::ok(adFeed()));
    server.setResponse(QStringLiteral("/rss/versions.xml"), HttpTestServer::ok(versionFeed()));
    // Four different pictures, each served under several names: every ad
    // still downloads and decodes its own.
    QList<QByteArray> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.append(largestPicture(i));
    for (int i = 0; i < AdFeed::MaxAds; ++i)
        server.setResponse(QStringLiteral("/pic%1.png").arg(i), HttpTestServer::ok(pictures.at(i % 4)));
    server.setResponse(QStringLiteral("/banner.png"), HttpTestServer::ok(pictures.constFirst()));
    std::printf("%d %lld %lld %lld\n", int(server.port()), qint64(adFeed().size()), qint64(versionFeed().size()),
                qint64(pictures.constFirst().size()));
    std::fflush(stdout);
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--serve") == 0) {
        QCoreApplication app(argc, argv);
        return serve(app);
    }

    // Settings and pictures go to a throw-away folder, never the user's.
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    qRegisterMetaType<AdEntryList>("AdEntryList");

    int runs = 3;
    const QStringList arguments = app.arguments();
    const int at = int(arguments.indexOf(QStringLiteral("--runs")));
    if (at > 0 && at + 1 < arguments.size())
        runs = qMax(1, arguments.at(at + 1).toInt());

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--serve") });
    if (!server.waitForReadyRead(SettleLimitMs)) {
        std::fprintf(stderr, "the feed server did not start\n");
        return 1;
    }
    const QList<QByteArray> told = server.readLine().trimmed().split(' ');
    // Every request of the program goes to the server, whatever host it names.
    HttpTestServer::routeRequestsTo(quint16(told.value(0).toUInt()));

    std::printf("feeds: ad %s bytes, version %s bytes; pictures %d x %d px, %s bytes\n", told.value(1).constData(),
                told.value(2).constData(), BoundedPicture::MaxSide, BoundedPicture::MaxSide,
                told.value(3).constData());
    std::fflush(stdout);
    int failed = 0;
    for (int run = 0; run < runs; ++run) {
        const Result r = runOnce();
        if (!r.settled) {
            std::printf("run %d: did not settle within %d s (%d ads shown)\n", run + 1, SettleLimitMs / 1000,
                        r.adsShown);
            ++failed;
            std::fflush(stdout);
            continue;
        }
        std::printf("run %d: peak %.1f MB above idle, longest GUI stall %.1f ms (intake %.1f, panel %.1f; "
                    "%.1f on a core; at most %.1f on a core between ticks), "
                    "%d ads shown, settled in %.1f s\n",
                    run + 1, r.peakAboveIdleMb, r.longestStallMs, r.longestIntakeStallMs, r.longestPanelStallMs,
                    r.longestStallCpuMs, r.longestBusyMs,
                    r.adsShown, r.seconds);
        std::fflush(stdout);
    }
    server.kill();
    server.waitForFinished();
    return failed == 0 ? 0 : 1;
}

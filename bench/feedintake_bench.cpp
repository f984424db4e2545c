// The window takes in the largest feeds it accepts: an ad feed and a version
// feed just under the downloaders' size cap, whose first ads and release
// carry the longest texts kept, and pictures of the largest accepted size.
// Prints the peak resident memory above idle and the GUI thread's longest
// stall, measured by a 1 ms timer on the GUI thread.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_feedintake [--runs N]

#include "adfeed.h"
#include "adupdate.h"
#include "boundedpicture.h"
#include "downloader.h"
#include "feedtext.h"
#include "httptestserver.h"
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
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const QString ServerHost = QStringLiteral("update.nolu.test");

qint64 statusKilobytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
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

// Kept ads first, then ignored ones until the feed is just under the cap.
QByteArray adFeed()
{
    QByteArray feed = "<receiver><ads>";
    for (int i = 0; feed.size() < Downloader::MaxBodySize - 4096; ++i) {
        feed += "<ad type='type " + QByteArray::number(i % 4) + "'><title><![CDATA[" + longText('t')
                + "]]></title><body><![CDATA[" + longText('b') + "]]></body><image>http://"
                + ServerHost.toLatin1() + "/pic" + QByteArray::number(i % AdFeed::MaxAds)
                + ".png</image><link>http://www.nolu.test/" + QByteArray::number(i) + "</link></ad>";
    }
    return feed + "</ads></receiver>";
}

QByteArray versionFeed()
{
    QByteArray items;
    for (int i = 0; items.size() < Downloader::MaxBodySize - 4096; ++i) {
        items += "<item><enclosure qel:version='" + QByteArray::number(51 + i % 10)
                 + "' qel:platform='win'/><description><![CDATA[" + longText('d')
                 + "]]></description><link>http://www.nolu.test/dl</link><qel:updateimage>http://"
                 + ServerHost.toLatin1() + "/banner.png</qel:updateimage><qel:updatedesc><![CDATA["
                 + longText('u') + "]]></qel:updatedesc></item>";
    }
    return "<rss><channel qel:name='nolu-update'>" + items + "</channel></rss>";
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
    double seconds = 0;
    int adsShown = 0;
};

Result runOnce(HttpTestServer &server)
{
    QSettings().clear();
    QSettings().setValue(QStringLiteral("configured"), true);
    QSettings().setValue(QStringLiteral("updateServer"), ServerHost);
    QSettings().setValue(QStringLiteral("ignoreversion"), 0xFFu); // banner, no modal dialog
    QDir(AdUpdate::imageFolder()).removeRecursively();

    // Idle: the window up and nothing fetched yet (auto-update off, and
    // the ad feed answered with an empty list).
    server.setResponse(QStringLiteral("/res/receiver-ads.xml"), HttpTestServer::ok("<receiver><ads/></receiver>"));
    ReceiverSetup setup;
    setup.port = 0;
    auto window = std::make_unique<kesto>(setup);
    window->show();
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 idleKb = statusKilobytes("VmRSS:");
    resetPeak();

    server.setResponse(QStringLiteral("/res/receiver-ads.xml"), HttpTestServer::ok(adFeed()));
    server.setResponse(QStringLiteral("/rss/versions.xml"), HttpTestServer::ok(versionFeed()));

    QElapsedTimer sinceTick;
    double longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        longest = qMax(longest, sinceTick.nsecsElapsed() / 1e6);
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
    auto *own = new AdUpdate(QUrl(QStringLiteral("http://") + ServerHost + QStringLiteral("/res/receiver-ads.xml")),
                             window.get());
    QObject::connect(own, &AdUpdate::contentReceived, window.get(),
                     [&window](AdEntryList list) {
                         QMetaObject::invokeMethod(window.get(), "onContentReceived", Q_ARG(AdEntryList, list));
                     },
                     Qt::QueuedConnection);

    auto *grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    const auto shown = [grid] {
        int ads = 0;
        for (int row = 0; row < grid->rowCount(); ++row)
            ads += grid->itemAtPosition(row, 1) ? 1 : 0;
        return ads;
    };
    while (total.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const QList<Update *> checkers = window->findChildren<Update *>();
        if (!own->isBusy() && !checkers.isEmpty() && !checkers.constFirst()->isBusy()
            && shown() == AdFeed::MaxAds)
            break;
    }
    // One more layout pass with every picture present.
    const qint64 settledAt = total.elapsed();
    while (total.elapsed() < settledAt + 2500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();

    Result result;
    result.peakAboveIdleMb = (statusKilobytes("VmHWM:") - idleKb) / 1024.0;
    result.longestStallMs = longest;
    result.seconds = settledAt / 1000.0;
    result.adsShown = shown();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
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

    HttpTestServer server;
    server.useAsProxy();
    // Four different pictures, each served under several names: every ad
    // still downloads and decodes its own.
    QList<QByteArray> pictures;
    for (int i = 0; i < 4; ++i)
        pictures.append(largestPicture(i));
    for (int i = 0; i < AdFeed::MaxAds; ++i)
        server.setResponse(QStringLiteral("/pic%1.png").arg(i), HttpTestServer::ok(pictures.at(i % 4)));
    server.setResponse(QStringLiteral("/banner.png"), HttpTestServer::ok(pictures.constFirst()));

    std::printf("feeds: ad %lld bytes, version %lld bytes; pictures %d x %d px\n",
                qint64(adFeed().size()), qint64(versionFeed().size()), BoundedPicture::MaxSide,
                BoundedPicture::MaxSide);
    std::fflush(stdout);
    for (int run = 0; run < runs; ++run) {
        const Result r = runOnce(server);
        std::printf("run %d: peak %.1f MB above idle, longest GUI stall %.1f ms, %d ads shown, settled in %.1f s\n",
                    run + 1, r.peakAboveIdleMb, r.longestStallMs, r.adsShown, r.seconds);
        std::fflush(stdout);
    }
    return 0;
}

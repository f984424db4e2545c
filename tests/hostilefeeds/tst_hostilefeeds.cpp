// Feeds written by whoever sits between the program and its update server,
// served by the loopback server to the real window: nothing local is read,
// the process stays up with bounded memory and threads, and the window
// still answers.

#include "testimages.h"
#include "isolatedsettings.h"
#include "feedfixtures.h"
#include "httptestserver.h"
#include "procstatus.h"
#include "kesto.h"
#include "recordinginputsystem.h"
#include "adfeed.h"
#include "adpanel.h"
#include "adupdate.h"
#include "update.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <memory>

namespace {

const QString ServerHost = QStringLiteral("update.nolu.test");
using FeedFixtures::AdFeedPath;
using FeedFixtures::VersionFeedPath;

// bytes and threads a row may add to the process: the receiver's thread,
// the network thread and the worker pool that reads feeds. A feed that made
// the program decode a huge picture, read a device or start a network
// thread per ad goes far beyond either.
constexpr qint64 MemoryBound = 64 * 1024 * 1024;
constexpr int ThreadBound = 6;
// milliseconds; generous for a loaded machine, no speed is measured here
constexpr int SettleBoundMs = 30000;

// A local file that a feed names; the test watches whether anyone opens it.
// (Reading /dev/zero shows in the memory bound instead: other processes
// open it too.)
struct Sentinel
{
    QTemporaryDir folder;
    QString path() const { return folder.filePath(QStringLiteral("secret.png")); }
};

qint64 residentBytes() { return procStatusValue("VmRSS:") * 1024; }
int threads() { return int(procStatusValue("Threads:")); }

// Watches files for being opened or read.
class OpenWatch
{
public:
    explicit OpenWatch(const QStringList &paths)
        : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        for (const QString &path : paths)
            inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { close(fd); }
    bool valid() const { return fd >= 0; }
    bool touched() const
    {
        char buffer[4096];
        return read(fd, buffer, sizeof buffer) > 0;
    }

private:
    int fd;
};

QByteArray ad(int position, const QByteArray &markup, const QByteArray &picture)
{
    const QByteArray n = QByteArray::number(position);
    // Markup in an attribute is written with references, as XML asks.
    const QByteArray typeMarkup = QString::fromUtf8(markup).toHtmlEscaped().toUtf8();
    return "<ad type='t" + typeMarkup + "'><title><![CDATA[" + markup + "title " + n + "]]></title>"
           "<body><![CDATA[body " + markup + "]]></body>"
           "<image>http://" + ServerHost.toLatin1() + picture + "</image>"
           "<link>http://www.nolu.test/" + n + "</link></ad>";
}

QByteArray adFeed(int count, const QByteArray &markup, const QByteArray &picture)
{
    QByteArray ads;
    for (int i = 0; i < count; ++i)
        ads += ad(i, markup, picture);
    return "<receiver><ads>" + ads + "</ads></receiver>";
}

QByteArray versionFeed(const QByteArray &markup, const QByteArray &picture)
{
    return "<rss><channel qel:name='nolu-update'><item><enclosure qel:version='51' qel:platform='win'/>"
           "<description><![CDATA[" + markup + "changes]]></description>"
           "<qel:updateimage>http://" + ServerHost.toLatin1() + picture + "</qel:updateimage>"
           "<qel:updatedesc><![CDATA[" + markup + "Nolu 3.3]]></qel:updatedesc></item></channel></rss>";
}

QByteArray nested(int levels)
{
    return "<receiver><ads><ad type='x'><title>" + QByteArray("<n>").repeated(levels)
           + QByteArray("</n>").repeated(levels) + "</title><image>http://" + ServerHost.toLatin1()
           + "/small.png</image></ad></ads></receiver>";
}

// A 5400 x 5400 PNG of a few kilobytes: decoded, it takes over 100 MB.
QByteArray hugePicture()
{
    QImage image(5400, 5400, QImage::Format_Mono);
    image.fill(0);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

bool loadsImages(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return true;
        }
    }
    return false;
}

} // namespace

class tst_HostileFeeds : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void hostileFeed_data();
    void hostileFeed();

private:
    QStringList adTitlesShown() const;
    int pictureRequests() const;

    Sentinel sentinel;
    QByteArray huge;
    std::unique_ptr<HttpTestServer> server;
    std::unique_ptr<kesto> window;
};

void tst_HostileFeeds::initTestCase()
{
    QVERIFY(sentinel.folder.isValid());
    QVERIFY(QImage(QSize(8, 8), QImage::Format_RGB32).save(sentinel.path(), "PNG"));
    huge = hugePicture();
}

void tst_HostileFeeds::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("configured"), true);
    settings.setValue(QStringLiteral("autoupdate"), true);
    // The banner, but no modal dialog to answer.
    settings.setValue(QStringLiteral("ignoreversion"), 0xFFu);
    settings.setValue(QStringLiteral("updateServer"), ServerHost);
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    server = std::make_unique<HttpTestServer>();
    server->useAsProxy();
}

void tst_HostileFeeds::cleanup()
{
    window.reset();
    server.reset();
}

QStringList tst_HostileFeeds::adTitlesShown() const
{
    QStringList titles;
    auto *grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem *item = grid->itemAtPosition(row, 1);
        if (auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr)
            titles.append(label->text());
    }
    return titles;
}

int tst_HostileFeeds::pictureRequests() const
{
    int count = 0;
    for (const HttpTestServer::Request &request : server->requests())
        count += request.url.path().startsWith(QLatin1String("/pic")) ? 1 : 0;
    return count;
}

void tst_HostileFeeds::hostileFeed_data()
{
    QTest::addColumn<QByteArray>("ads");
    QTest::addColumn<QByteArray>("versions");
    QTest::addColumn<QByteArray>("picture");   // served for /pic.png
    QTest::addColumn<bool>("folderIsFile");    // the ads folder is a file
    QTest::addColumn<int>("adsShown");
    QTest::addColumn<bool>("pictureShown");    // the shown ads have a picture

    const QByteArray small = png(QSize(40, 30), Qt::darkGreen);
    const auto imgOf = [](const QByteArray &source) { return "<img src=\"" + source + "\"/><b>x</b>"; };
    const QByteArray local = imgOf(QFile::encodeName(sentinel.path()));
    const QByteArray file = imgOf("file://" + QFile::encodeName(sentinel.path()));

    QTest::newRow("picture of a local path") << adFeed(2, local, "/pic.png") << versionFeed(local, "/pic.png")
                                             << small << false << 2 << true;
    QTest::newRow("picture of /dev/zero") << adFeed(2, imgOf("/dev/zero"), "/pic.png")
                                          << versionFeed(imgOf("/dev/zero"), "/pic.png") << small << false << 2 << true;
    QTest::newRow("picture of a file: URL") << adFeed(2, file, "/pic.png") << versionFeed(file, "/pic.png") << small
                                            << false << 2 << true;
    QTest::newRow("picture of a resource")
        << adFeed(2, imgOf("qrc:/kesto/Resources/icon3_16.png"), "/pic.png")
        << versionFeed(imgOf(":/kesto/Resources/icon3_16.png"), "/pic.png") << small << false << 2 << true;
    QTest::newRow("1,000 ads") << adFeed(1000, "", "/pic.png") << versionFeed("", "/pic.png") << small << false
                               << AdFeed::MaxAds << true;
    QTest::newRow("50,000 levels") << nested(50000) << "<rss>" + nested(50000) + "</rss>" << small << false << 0
                                   << false;
    QTest::newRow("5400 x 5400 picture") << adFeed(20, "", "/pic.png") << versionFeed("", "/pic.png") << huge
                                         << false << 20 << false;
    QTest::newRow("picture that is no image") << adFeed(2, "", "/pic.png") << versionFeed("", "/pic.png")
                                              << QByteArray("<html>not a picture</html>") << false << 2 << false;
    QTest::newRow("ads folder is a file") << adFeed(2, "", "/pic.png") << versionFeed("", "/pic.png") << small
                                          << true << 0 << false;
    QTest::newRow("truncated bodies") << adFeed(3, "", "/pic.png").left(250) << versionFeed("", "/pic.png").left(90)
                                      << small.left(small.size() / 2) << false << 1 << false;
}

void tst_HostileFeeds::hostileFeed()
{
    QFETCH(QByteArray, ads);
    QFETCH(QByteArray, versions);
    QFETCH(QByteArray, picture);
    QFETCH(bool, folderIsFile);
    QFETCH(int, adsShown);
    QFETCH(bool, pictureShown);

    server->setResponse(AdFeedPath, HttpTestServer::ok(ads));
    server->setResponse(VersionFeedPath, HttpTestServer::ok(versions));
    server->setResponse(QStringLiteral("/pic.png"), HttpTestServer::ok(picture));
    if (folderIsFile) {
        const QString folder = AdUpdate::imageFolder();
        QVERIFY(QDir().mkpath(QFileInfo(folder).path()));
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }

    OpenWatch watch({ sentinel.path() });
    QVERIFY(watch.valid());
    const qint64 memoryBefore = residentBytes();
    const int threadsBefore = threads();

    ReceiverSetup setup;
    setup.port = 0;
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    window = std::make_unique<kesto>(setup);
    window->show();
    auto *panel = window->findChild<AdPanel *>();
    QVERIFY(panel);
    QSignalSpy passes(panel, &AdPanel::laidOut);

    // Both feeds read, every picture download over, and the panel laid out
    // at least once after that.
    auto *adUpdate = window->findChild<AdUpdate *>();
    QVERIFY(adUpdate);
    QSignalSpy listed(adUpdate, &AdUpdate::contentReceived);
    QVERIFY(QTest::qWaitFor([&] {
        const QList<Update *> checkers = window->findChildren<Update *>();
        return !adUpdate->isBusy() && !checkers.isEmpty() && !checkers.constFirst()->isBusy();
    }, SettleBoundMs));
    if (adsShown > 0) {
        QTRY_COMPARE_WITH_TIMEOUT(adTitlesShown().size(), adsShown, SettleBoundMs);
    } else if (!listed.isEmpty()) {
        // Nothing to show, so wait for a pass that had the chance to show it.
        const qsizetype before = passes.size();
        QTRY_VERIFY_WITH_TIMEOUT(passes.size() > before, SettleBoundMs);
    }
    // A refused feed brings no list, and so no pass at all.
    QCOMPARE(adTitlesShown().size(), adsShown);
    QTRY_VERIFY_WITH_TIMEOUT(!panel->isDecoding(), SettleBoundMs);

    // Nothing local was read: no watched file was opened, and no label's
    // markup holds a picture for the rich text engine to load.
    QVERIFY(!watch.touched());
    for (const QLabel *label : window->findChildren<QLabel *>()) {
        QVERIFY2(!loadsImages(label->text()), qPrintable(label->text().left(200)));
        QVERIFY(!label->text().contains(QLatin1String("<img"), Qt::CaseInsensitive));
    }
    // At most the kept ads' pictures and the banner's were asked for.
    QVERIFY(pictureRequests() <= AdFeed::MaxAds + 1);
    auto *grid = window->findChild<QGridLayout *>(QStringLiteral("gridLayout"));
    for (int row = 0; row < grid->rowCount(); ++row) {
        QLayoutItem *text = grid->itemAtPosition(row, 1);
        QLayoutItem *picture = grid->itemAtPosition(row, 0);
        if (text && picture)
            QCOMPARE(!qobject_cast<QLabel *>(picture->widget())->pixmap().isNull(), pictureShown);
    }

    // Bounded, and the window still answers.
    QVERIFY2(residentBytes() - memoryBefore < MemoryBound,
             qPrintable(QStringLiteral("%1 MB more").arg((residentBytes() - memoryBefore) >> 20)));
    QVERIFY2(threads() - threadsBefore <= ThreadBound, qPrintable(QString::number(threads() - threadsBefore)));
    bool answered = false;
    QTimer::singleShot(0, window.get(), [&] { answered = true; });
    QTRY_VERIFY(answered);
    QVERIFY(!window->grab().isNull());
}

QTEST_MAIN(tst_HostileFeeds)
#include "tst_hostilefeeds.moc"

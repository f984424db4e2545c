#include "testfeeds.h"
#include "testimages.h"
#include "isolatedsettings.h"
#include "httptestserver.h"
#include "x11windows.h"
#include "deviceprogram.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// milliseconds: generous bounds for a start on a loaded machine, and for
// the ad panel, which is laid out every 2 s until its pictures are here;
// no speed is measured here
constexpr int StartBoundMs = 20000;
constexpr int PanelBoundMs = 30000;

// The program asks port 80 of this host, which exists nowhere; its proxy,
// the test's server, answers instead. (A loopback address would not do:
// requests for loopback never go through a proxy.)
const QByteArray UpdateServer = QByteArrayLiteral("update.nolu.test");
const QString DialogTitle = QStringLiteral("New version available");
const QString WindowTitle = QStringLiteral("Nolu receiver");

// Colours that nothing else on the screen uses, so that a picture can be
// found in a screenshot by them.
const QColor BannerColour(255, 0, 255);
const QColor AdColours[] = { QColor(170, 51, 17), QColor(17, 170, 51), QColor(51, 17, 170) };
constexpr QSize BannerSize(500, 50);
constexpr QSize AdPictureSize(48, 48);

// Three ads whose types put the second one first in the panel.
QByteArray adFeed()
{
    return "<receiver><ads>"
           "<ad type='beta'><title>one</title><body>first</body><image>http://update.nolu.test/ads/one.png</image>"
           "<link>http://update.nolu.test/one</link></ad>"
           "<ad type='alpha'><title>two</title><body>second</body><image>http://update.nolu.test/ads/two.png</image>"
           "<link>http://update.nolu.test/two</link></ad>"
           "<ad type='beta'><title>three</title><body>third</body><image>http://update.nolu.test/ads/three.png</image>"
           "<link>http://update.nolu.test/three</link></ad>"
           "</ads></receiver>";
}

const char *const AdPictures[] = { "/ads/one.png", "/ads/two.png", "/ads/three.png" };

quint16 freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress);
    return probe.localPort();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage screenshot()
{
    return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// Where the pixels of exactly this colour are on the screen: a picture
// that shows whole gives a rectangle of its own size.
QRect areaOf(const QImage &image, const QColor &colour)
{
    const QRgb wanted = colour.rgb();
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == wanted)
                area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

bool save(const QImage &image, const QString &name)
{
    if (!QDir().mkpath(QStringLiteral(NOLU_SCREENSHOT_DIR)))
        return false;
    const QString path = QStringLiteral(NOLU_SCREENSHOT_DIR "/") + name;
    qInfo("screen saved as %s", qPrintable(path));
    return image.save(path);
}

} // namespace

// The real program, with its settings pointing at a loopback update
// server: it announces a newer release in the dialog and the banner, and
// fills the ad panel. Watched from outside, as a user sees it.
class tst_UpdateEndToEnd : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void newReleaseAndAds();
    void hostileServer();

private:
    std::unique_ptr<QProcess> program;
    HttpTestServer server;
};

void tst_UpdateEndToEnd::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
}

void tst_UpdateEndToEnd::cleanup()
{
    if (program) {
        program->kill();
        program->waitForFinished(StartBoundMs);
        program.reset();
    }
}

void tst_UpdateEndToEnd::newReleaseAndAds()
{
    server.setResponse(QStringLiteral("/rss/versions.xml"), HttpTestServer::ok(TestFeeds::newerVersion()));
    server.setResponse(QStringLiteral("/banner.png"), HttpTestServer::ok(png(BannerSize, BannerColour)));
    server.setResponse(QStringLiteral("/res/receiver-ads.xml"), HttpTestServer::ok(adFeed()));
    for (int i = 0; i < 3; ++i)
        server.setResponse(QLatin1String(AdPictures[i]), HttpTestServer::ok(png(AdPictureSize, AdColours[i])));

    // A first run: the window shows, and auto-update is switched on.
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("updateServer"), QString::fromLatin1(UpdateServer));
    }
    // The program's per-user data folder, where the ad pictures go.
    const QString adFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                             + QStringLiteral("/ads");
    QVERIFY(adFolder.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
    QDir(adFolder).removeRecursively();

    program = std::make_unique<QProcess>();
    QProcessEnvironment environment = server.proxyEnvironment();
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(freeUdpPort()));
    program->setProcessEnvironment(environment);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    program->start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    QVERIFY(program->waitForStarted(StartBoundMs));

    // The dialog offers the release, once, on top of the program's window.
    QTRY_COMPARE_WITH_TIMEOUT(X11Windows::visibleWindowsTitled(DialogTitle).size(), 1, StartBoundMs);
    const unsigned long dialog = X11Windows::visibleWindowsTitled(DialogTitle).first();
    QCOMPARE(X11Windows::processOf(dialog), program->processId());
    QCOMPARE(X11Windows::visibleWindowsTitled(WindowTitle).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor(QStringLiteral("/banner.png")).isEmpty(), StartBoundMs);
    QVERIFY(save(screenshot(), QStringLiteral("update-dialog.png")));

    // "Remind me later", the dialog's escape button.
    QVERIFY(X11Windows::pressEscapeIn(dialog));
    QTRY_VERIFY_WITH_TIMEOUT(X11Windows::visibleWindowsTitled(DialogTitle).isEmpty(), StartBoundMs);
    QCOMPARE(program->state(), QProcess::Running);
    QSettings settings;
    settings.sync();
    QVERIFY(!settings.contains(QStringLiteral("ignoreversion")));

    // Every picture is saved under its position in the feed.
    for (int i = 0; i < 3; ++i) {
        const QString path = adFolder + QStringLiteral("/image_%1.png").arg(i);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path), png(AdPictureSize, AdColours[i]), StartBoundMs);
    }

    // The banner above, and the panel: the alpha ad (the feed's second) on
    // top, then the beta ads in feed order, one below the other.
    QImage screen;
    const auto panelShows = [&] {
        screen = screenshot();
        if (areaOf(screen, BannerColour).size() != BannerSize)
            return false;
        for (const QColor &colour : AdColours) {
            if (areaOf(screen, colour).size() != AdPictureSize)
                return false;
        }
        return true;
    };
    QVERIFY(QTest::qWaitFor(panelShows, PanelBoundMs));
    QVERIFY(save(screen, QStringLiteral("update-banner-and-ads.png")));
    const QRect banner = areaOf(screen, BannerColour);
    const QRect alpha = areaOf(screen, AdColours[1]);
    const QRect firstBeta = areaOf(screen, AdColours[0]);
    const QRect secondBeta = areaOf(screen, AdColours[2]);
    QVERIFY(banner.bottom() < alpha.top());
    QVERIFY(alpha.bottom() < firstBeta.top());
    QVERIFY(firstBeta.bottom() < secondBeta.top());
    QCOMPARE(firstBeta.left(), alpha.left());
    QCOMPARE(secondBeta.left(), alpha.left());

    // One check of each feed, one download of each picture; all of them
    // plain HTTP to port 80 of the update server, through the proxy.
    const QStringList paths = { QStringLiteral("/rss/versions.xml"), QStringLiteral("/res/receiver-ads.xml"),
                                QStringLiteral("/banner.png"), QLatin1String(AdPictures[0]),
                                QLatin1String(AdPictures[1]), QLatin1String(AdPictures[2]) };
    for (const QString &path : paths)
        QCOMPARE(server.requestsFor(path).size(), 1);
    const QList<HttpTestServer::Request> requests = server.requests();
    QCOMPARE(requests.size(), paths.size());
    for (const HttpTestServer::Request &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        // The absolute form that a proxy is asked with.
        QCOMPARE(request.url.scheme(), QStringLiteral("http"));
        QCOMPARE(request.url.host(), QString::fromLatin1(UpdateServer));
        QCOMPARE(request.url.port(80), 80);
    }
}

// A server that answers with everything that once crashed or froze the
// program: pictures of /dev/zero in every text, 1,000 ads of a picture that
// decodes to over 100 MB, and a version feed nested 50,000 levels deep.
// The program keeps running and keeps answering its paired phone.
void tst_UpdateEndToEnd::hostileServer()
{
    const QByteArray zero = "<![CDATA[<img src='/dev/zero'/>]]>";
    QByteArray ads;
    for (int i = 0; i < 1000; ++i)
        ads += "<ad type='t'><title>" + zero + "</title><body>" + zero
               + "</body><image>http://update.nolu.test/huge.png</image></ad>";
    QImage huge(5400, 5400, QImage::Format_Mono);
    huge.fill(0);
    QByteArray hugePng;
    QBuffer buffer(&hugePng);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(huge.save(&buffer, "PNG"));
    server.setResponse(QStringLiteral("/res/receiver-ads.xml"), HttpTestServer::ok("<receiver><ads>" + ads + "</ads></receiver>"));
    server.setResponse(QStringLiteral("/rss/versions.xml"),
                       HttpTestServer::ok("<rss>" + QByteArray("<c>").repeated(50000) + "</rss>"));
    server.setResponse(QStringLiteral("/huge.png"), HttpTestServer::ok(hugePng));

    const quint16 port = freeUdpPort();
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("configured"), true);
        settings.setValue(QStringLiteral("autoupdate"), true);
        settings.setValue(QStringLiteral("updateServer"), QString::fromLatin1(UpdateServer));
        settings.setValue(QStringLiteral("pairedDevices/phone"), QStringLiteral("Phone"));
    }
    program = std::make_unique<QProcess>();
    QProcessEnvironment environment = server.proxyEnvironment();
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port));
    program->setProcessEnvironment(environment);
    program->setProcessChannelMode(QProcess::ForwardedChannels);
    program->start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    QVERIFY(program->waitForStarted(StartBoundMs));

    // Both feeds and the pictures have been asked for and have arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor(QStringLiteral("/rss/versions.xml")).isEmpty(), StartBoundMs);
    QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor(QStringLiteral("/huge.png")).isEmpty(), StartBoundMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.openRequests(), 0, StartBoundMs);

    // The paired phone is answered once every kept ad's picture is on disk,
    // that is while the panel lays them out and refuses to decode them.
    const QString adFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
                             + QStringLiteral("/ads");
    QTRY_COMPARE_WITH_TIMEOUT(QDir(adFolder).entryList(QDir::Files).size(), 32, StartBoundMs);
    DeviceProgram phone(QStringLiteral(NOLU_DEVICE_BINARY), port, QStringLiteral("phone"), QStringLiteral("Phone"));
    QCOMPARE(phone.run(QStringList{ QStringLiteral("--replies"), QStringLiteral("1"), QStringLiteral("--wait"),
                                    QStringLiteral("20000"), QStringLiteral("hello") }), 0);
    QVERIFY2(phone.confirmed(), qPrintable(phone.printed().join(QLatin1Char('\n'))));
    QCOMPARE(program->state(), QProcess::Running);
    // Of the 1,000 ads only the kept ones fetched a picture.
    QVERIFY(server.requestsFor(QStringLiteral("/huge.png")).size() <= 32);
}

QTEST_MAIN(tst_UpdateEndToEnd)
#include "tst_updateendtoend.moc"

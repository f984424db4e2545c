#include "feedfixtures.h"
#include "httptestserver.h"
#include "update.h"

#include <QAbstractEventDispatcher>
#include <QSignalSpy>
#include <QTest>
#include <QTimerEvent>

// The version checker against feeds served by the loopback server.
class tst_Update : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void feed_data();
    void feed();
    void details_data();
    void details();
    void dailyCheck();
    void deletedCheckerDropsFetch();

private:
    HttpTestServer server;
};

namespace {

using FeedFixtures::settle;
const QString Channel = QStringLiteral("nolu-update");
const QString Platform = QStringLiteral("win");

QByteArray item(const QByteArray &version, const QByteArray &platform, const QByteArray &name)
{
    return "<item><title>" + name + "</title>"
           "<enclosure url='http://dl.nolu.test/" + name + ".exe' qel:version='" + version
           + "' qel:platform='" + platform + "'/>"
           "<description>changes of " + name + "</description>"
           "<link>http://www.nolu.test/" + name + "</link>"
           "<qel:updateimage>http://img.nolu.test/" + name + ".png</qel:updateimage>"
           "<qel:updatedesc>banner of " + name + "</qel:updatedesc></item>";
}

QByteArray channel(const QByteArray &name, const QByteArray &items)
{
    return "<channel qel:name='" + name + "'><title>Nolu</title>" + items + "</channel>";
}

QByteArray rssElement(const QByteArray &channels)
{
    return "<rss version='2.0' xmlns:qel='http://nolu.test/ns/qel'>" + channels + "</rss>";
}

QByteArray rss(const QByteArray &channels)
{
    return "<?xml version='1.0' encoding='UTF-8'?>\n" + rssElement(channels);
}

QByteArray feedOf(const QByteArray &items)
{
    return rss(channel("nolu-update", items));
}

} // namespace

void tst_Update::initTestCase()
{
    QVERIFY(server.port() != 0);
    server.useAsProxy();
}

void tst_Update::init()
{
    server.clearRequests();
}

void tst_Update::feed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<uint>("version"); // 0: nothing announced
    QTest::addColumn<QString>("name"); // the item whose details come with it

    QTest::newRow("51 after 50") << feedOf(item("50", "win", "a") + item("51", "win", "b"))
                                 << 51u << "b";
    QTest::newRow("51 before 50") << feedOf(item("51", "win", "a") + item("50", "win", "b"))
                                  << 51u << "a";
    // Comparing with the running version is the window's business.
    QTest::newRow("50 alone") << feedOf(item("50", "win", "a")) << 50u << "a";
    QTest::newRow("higher one for another platform")
        << feedOf(item("53", "mac", "a") + item("51", "win", "b")) << 51u << "b";
    QTest::newRow("higher one for Win") << feedOf(item("53", "Win", "a") + item("51", "win", "b"))
                                        << 51u << "b";
    QTest::newRow("other platforms only") << feedOf(item("53", "mac", "a") + item("52", "", "b"))
                                          << 0u << "";
    QTest::newRow("tie, first wins")
        << feedOf(item("52", "win", "a") + item("52", "win", "b") + item("51", "win", "c"))
        << 52u << "a";
    QTest::newRow("empty version skipped") << feedOf(item("", "win", "a") + item("51", "win", "b"))
                                           << 51u << "b";
    QTest::newRow("hexadecimal version skipped")
        << feedOf(item("0x40", "win", "a") + item("51", "win", "b")) << 51u << "b";
    QTest::newRow("negative version skipped")
        << feedOf(item("-1", "win", "a") + item("51", "win", "b")) << 51u << "b";
    QTest::newRow("version 0 only") << feedOf(item("0", "win", "a")) << 0u << "";
    QTest::newRow("item without enclosure skipped")
        << feedOf("<item><qel:version>60</qel:version><description>none</description></item>"
                  + item("51", "win", "b"))
        << 51u << "b";
    QTest::newRow("other channel skipped")
        << rss(channel("nolu-beta", item("60", "win", "a"))
               + channel("nolu-update", item("51", "win", "b")))
        << 51u << "b";
    QTest::newRow("first matching channel only")
        << rss(channel("nolu-update", item("51", "win", "a"))
               + channel("nolu-update", item("53", "win", "b")))
        << 51u << "a";
    QTest::newRow("channel name is case-sensitive")
        << rss(channel("Nolu-Update", item("51", "win", "a"))) << 0u << "";
    QTest::newRow("channel without name") << rss("<channel>" + item("51", "win", "a") + "</channel>")
                                          << 0u << "";
    QTest::newRow("namespace not declared")
        << QByteArray("<rss>" + channel("nolu-update", item("51", "win", "a")) + "</rss>")
        << 51u << "a";
    QTest::newRow("rss not the root")
        << QByteArray("<feed>" + rssElement(channel("nolu-update", item("51", "win", "a"))) + "</feed>")
        << 0u << "";
    QTest::newRow("error page") << QByteArray("<html><body>404 Not Found</body></html>") << 0u << "";
    QTest::newRow("not XML") << QByteArray("\x89PNG\r\n\x1a\n") << 0u << "";
    QTest::newRow("empty body") << QByteArray() << 0u << "";
    // What parsed before the error still counts.
    QTest::newRow("cut off after an item")
        << QByteArray("<rss><channel qel:name='nolu-update'>" + item("51", "win", "a") + "<item><encl")
        << 51u << "a";
    QTest::newRow("document type declaration")
        << QByteArray("<?xml version='1.0'?><!DOCTYPE rss [<!ENTITY v 'x'>]>"
                      + rssElement(channel("nolu-update", item("51", "win", "a"))))
        << 0u << "";
}

void tst_Update::feed()
{
    QFETCH(QByteArray, feed);
    QFETCH(uint, version);
    QFETCH(QString, name);
    server.setResponse(FeedFixtures::VersionFeedPath, HttpTestServer::ok(feed));

    Update update(FeedFixtures::VersionFeedUrl, Channel, Platform);
    QSignalSpy announced(&update, &Update::newVersionAvailable);
    QVERIFY(settle(update));

    QCOMPARE(server.requestsFor(FeedFixtures::VersionFeedPath).size(), 1);
    if (version == 0) {
        QCOMPARE(announced.size(), 0);
        return;
    }
    QCOMPARE(announced.size(), 1);
    const QList<QVariant> arguments = announced.constFirst();
    QCOMPARE(arguments.at(0).toUInt(), version);
    QCOMPARE(arguments.at(1).toString(), QStringLiteral("changes of ") + name);
    QCOMPARE(arguments.at(2).toUrl(), QUrl(QStringLiteral("http://www.nolu.test/") + name));
    QCOMPARE(arguments.at(3).toUrl(),
             QUrl(QStringLiteral("http://img.nolu.test/") + name + QStringLiteral(".png")));
    QCOMPARE(arguments.at(4).toString(), QStringLiteral("banner of ") + name);
}

void tst_Update::details_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArray>("link"); // encoded
    QTest::addColumn<QByteArray>("updateImage");
    QTest::addColumn<QString>("updateDesc");

    const QByteArray enclosure = "<enclosure qel:version='51' qel:platform='win'/>";
    QTest::newRow("only the enclosure")
        << QByteArray("<item>" + enclosure + "</item>") << "" << QByteArray() << QByteArray() << "";
    QTest::newRow("empty banner text")
        << QByteArray("<item>" + enclosure + "<link>http://www.nolu.test/dl</link>"
                      "<qel:updatedesc></qel:updatedesc></item>")
        << "" << QByteArray("http://www.nolu.test/dl") << QByteArray() << "";
    QTest::newRow("text content of markup")
        << QByteArray("<item>" + enclosure + "<description>Faster <b>pairing</b><![CDATA[ <i>and</i> more]]>"
                      "</description><qel:updatedesc>Get <a href='http://www.nolu.test/'>3.3</a>"
                      "</qel:updatedesc></item>")
        << "Faster pairing <i>and</i> more" << QByteArray() << QByteArray() << "Get 3.3";
    QTest::newRow("first of each child")
        << QByteArray("<item><link>http://www.nolu.test/one</link>" + enclosure
                      + "<link>http://www.nolu.test/two</link>"
                      "<qel:updateimage>http://img.nolu.test/1.png</qel:updateimage>"
                      "<qel:updateimage>http://img.nolu.test/2.png</qel:updateimage></item>")
        << "" << QByteArray("http://www.nolu.test/one") << QByteArray("http://img.nolu.test/1.png") << "";
    QTest::newRow("URLs read leniently")
        << QByteArray("<item>" + enclosure + "<link>http://www.nolu.test/new release</link>"
                      "<qel:updateimage>http://img.nolu.test/b\xc3\xa4nner.png</qel:updateimage></item>")
        << "" << QByteArray("http://www.nolu.test/new%20release")
        << QByteArray("http://img.nolu.test/b%C3%A4nner.png") << "";
    QTest::newRow("second enclosure ignored")
        << QByteArray("<item>" + enclosure + "<enclosure qel:version='60' qel:platform='win'/>"
                      "<description>first</description></item>")
        << "first" << QByteArray() << QByteArray() << "";
}

void tst_Update::details()
{
    QFETCH(QByteArray, item);
    QFETCH(QString, description);
    QFETCH(QByteArray, link);
    QFETCH(QByteArray, updateImage);
    QFETCH(QString, updateDesc);
    server.setResponse(FeedFixtures::VersionFeedPath, HttpTestServer::ok(feedOf(item)));

    Update update(FeedFixtures::VersionFeedUrl, Channel, Platform);
    QSignalSpy announced(&update, &Update::newVersionAvailable);
    QVERIFY(settle(update));

    QCOMPARE(announced.size(), 1);
    const QList<QVariant> arguments = announced.constFirst();
    QCOMPARE(arguments.at(0).toUInt(), 51u);
    QCOMPARE(arguments.at(1).toString(), description);
    QCOMPARE(arguments.at(2).toUrl().toEncoded(), link);
    QCOMPARE(arguments.at(3).toUrl().toEncoded(), updateImage);
    QCOMPARE(arguments.at(4).toString(), updateDesc);
}

void tst_Update::dailyCheck()
{
    server.setResponse(FeedFixtures::VersionFeedPath, HttpTestServer::ok(feedOf(item("51", "win", "a"))));
    Update update(FeedFixtures::VersionFeedUrl, Channel, Platform);
    QSignalSpy announced(&update, &Update::newVersionAvailable);
    QVERIFY(settle(update));
    QCOMPARE(announced.size(), 1);

    const QList<QAbstractEventDispatcher::TimerInfo> timers =
        QAbstractEventDispatcher::instance()->registeredTimers(&update);
    QCOMPARE(timers.size(), 1);
    QCOMPARE(timers.constFirst().interval, 24 * 60 * 60 * 1000);

    // What the timer delivers once a day: a fresh fetch, and the release
    // announced again.
    QTimerEvent daily(timers.constFirst().timerId);
    QCoreApplication::sendEvent(&update, &daily);
    QVERIFY(settle(update));
    QCOMPARE(server.requestsFor(FeedFixtures::VersionFeedPath).size(), 2);
    QCOMPARE(announced.size(), 2);
}

void tst_Update::deletedCheckerDropsFetch()
{
    HttpTestServer::Response held = HttpTestServer::ok(feedOf(item("51", "win", "a")));
    held.kind = HttpTestServer::Response::Held;
    server.setResponse(FeedFixtures::VersionFeedPath, held);

    QObject window;
    int announcements = 0;
    auto *update = new Update(FeedFixtures::VersionFeedUrl, Channel, Platform, &window);
    connect(update, &Update::newVersionAvailable, &window, [&] { ++announcements; });
    QTRY_COMPARE(server.requestsFor(FeedFixtures::VersionFeedPath).size(), 1);
    delete update;

    server.release(FeedFixtures::VersionFeedPath);
    QTRY_COMPARE(server.openRequests(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(announcements, 0);
}

QTEST_GUILESS_MAIN(tst_Update)
#include "tst_update.moc"

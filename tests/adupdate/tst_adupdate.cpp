#include "adupdate.h"
#include "feedfixtures.h"
#include "httptestserver.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

// The ad feed against the loopback server, with the pictures saved into
// this test's own per-user data folder.
class tst_AdUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void feed_data();
    void feed();
    void pictures();

private:
    HttpTestServer server;
};

namespace {

using FeedFixtures::settle;

QByteArray ad(const QByteArray &type, const QByteArray &title)
{
    return "<ad type='" + type + "'><title>" + title + "</title><body>about " + title
           + "</body><image>http://img.nolu.test/" + title + ".png</image>"
           "<link>http://www.nolu.test/" + title + "</link></ad>";
}

QByteArray adsFeed(const QByteArray &ads)
{
    return "<?xml version='1.0' encoding='UTF-8'?>\n<receiver><ads>" + ads + "</ads></receiver>";
}

// type|title|body|file|link, the file relative to the picture folder.
QString describe(const AdEntry &entry)
{
    const QString folder = AdUpdate::imageFolder() + QLatin1Char('/');
    const QString file = entry.imagePath.startsWith(folder)
                             ? entry.imagePath.mid(folder.size())
                             : QStringLiteral("elsewhere:") + entry.imagePath;
    return QStringList{entry.type, entry.title, entry.body, file, entry.link}.join(QLatin1Char('|'));
}

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const char *text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

} // namespace

void tst_AdUpdate::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    QVERIFY(server.port() != 0);
    server.useAsProxy();
}

void tst_AdUpdate::init()
{
    server.clearRequests();
    QDir(AdUpdate::imageFolder()).removeRecursively();
}

void tst_AdUpdate::feed_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<bool>("emits");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("three ads in feed order")
        << adsFeed(ad("beta", "one") + ad("alpha", "two") + ad("beta", "three")) << true
        << strings({"beta|one|about one|image_0.png|http://www.nolu.test/one",
                   "alpha|two|about two|image_1.png|http://www.nolu.test/two",
                   "beta|three|about three|image_2.png|http://www.nolu.test/three"});
    QTest::newRow("missing type")
        << adsFeed("<ad><title>t</title></ad>") << true << strings({"|t||image_0.png|"});
    QTest::newRow("missing children")
        << adsFeed("<ad type='x'/>") << true << strings({"x|||image_0.png|"});
    QTest::newRow("markup arrives as text")
        << adsFeed("<ad type='x'><title>&lt;b&gt;New&lt;/b&gt;</title>"
                   "<body><![CDATA[<i>fast</i>]]> and <em>more</em></body></ad>")
        << true << strings({"x|<b>New</b>|<i>fast</i> and more|image_0.png|"});
    QTest::newRow("first of each child")
        << adsFeed("<ad type='x'><title>a</title><title>b</title>"
                   "<link>l1</link><link>l2</link></ad>")
        << true << strings({"x|a||image_0.png|l1"});
    QTest::newRow("positions count ads only")
        << adsFeed("<note/>" + ad("x", "one") + "<promo/>" + ad("y", "two")) << true
        << strings({"x|one|about one|image_0.png|http://www.nolu.test/one",
                   "y|two|about two|image_1.png|http://www.nolu.test/two"});
    QTest::newRow("first ads element only")
        << QByteArray("<receiver><ads>" + ad("x", "one") + "</ads><ads>" + ad("y", "two")
                      + "</ads></receiver>")
        << true << strings({"x|one|about one|image_0.png|http://www.nolu.test/one"});
    QTest::newRow("no ads") << adsFeed(QByteArray()) << true << QStringList{};
    QTest::newRow("no ads element") << QByteArray("<receiver><promo/></receiver>") << false
                                    << QStringList{};
    QTest::newRow("other root") << QByteArray("<rss><ads>" + ad("x", "one") + "</ads></rss>")
                                << false << QStringList{};
    QTest::newRow("error page") << QByteArray("<html><body>Not Found</body></html>") << false
                                << QStringList{};
    QTest::newRow("empty body") << QByteArray() << false << QStringList{};
    QTest::newRow("document type declaration")
        << QByteArray("<!DOCTYPE receiver [<!ENTITY t 'x'>]><receiver><ads>" + ad("x", "one")
                      + "</ads></receiver>")
        << false << QStringList{};
}

void tst_AdUpdate::feed()
{
    QFETCH(QByteArray, feed);
    QFETCH(bool, emits);
    QFETCH(QStringList, entries);
    server.setResponse(FeedFixtures::AdFeedPath, HttpTestServer::ok(feed));

    AdUpdate update(FeedFixtures::AdFeedUrl);
    QSignalSpy received(&update, &AdUpdate::contentReceived);
    QVERIFY(settle(update));

    // One fetch per object, and no timer for another.
    QCOMPARE(server.requestsFor(FeedFixtures::AdFeedPath).size(), 1);
    QVERIFY(QAbstractEventDispatcher::instance()->registeredTimers(&update).isEmpty());

    QCOMPARE(received.size(), emits ? 1 : 0);
    if (!emits)
        return;
    QStringList seen;
    for (const AdEntry &entry : received.constFirst().constFirst().value<AdEntryList>())
        seen.append(describe(entry));
    QCOMPARE(seen, entries);
}

void tst_AdUpdate::pictures()
{
    server.setResponse(FeedFixtures::AdFeedPath, HttpTestServer::ok(adsFeed(
        "<ad type='b'><image>http://img.nolu.test:8080/first.png?size=2</image></ad>"
        "<ad type='a'><image>https://img.nolu.test/second.png</image></ad>"
        "<ad type='b'><title>no picture</title></ad>"
        "<ad type='a'><image>http://img.nolu.test/missing.png</image></ad>"
        "<ad type='c'><image>http://img.nolu.test/fourth.png</image></ad>")));
    server.setResponse(QStringLiteral("/first.png"), HttpTestServer::ok("picture one"));
    server.setResponse(QStringLiteral("/second.png"), HttpTestServer::ok("picture two"));
    server.setResponse(QStringLiteral("/fourth.png"), HttpTestServer::ok("picture four"));

    // Left from an earlier run: one to be replaced, one beyond this feed.
    const QString folder = AdUpdate::imageFolder();
    QVERIFY(QDir().mkpath(folder));
    for (const QString &name : {QStringLiteral("image_0.png"), QStringLiteral("image_7.png")}) {
        QFile old(folder + QLatin1Char('/') + name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old picture");
    }

    AdUpdate update(FeedFixtures::AdFeedUrl);
    QSignalSpy received(&update, &AdUpdate::contentReceived);
    QVERIFY(settle(update));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.constFirst().constFirst().value<AdEntryList>().size(), 5);

    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QVERIFY(dataFolder.endsWith(QStringLiteral("/Qel Software Development GmbH/Nolu")));
    QCOMPARE(folder, QDir::cleanPath(dataFolder) + QStringLiteral("/ads"));

    const QList<QPair<QString, QByteArray>> expected = {
        {QStringLiteral("image_0.png"), "picture one"},
        {QStringLiteral("image_1.png"), "picture two"},
        {QStringLiteral("image_2.png"), QByteArray()},
        {QStringLiteral("image_3.png"), HttpTestServer::NotFoundBody},
        {QStringLiteral("image_4.png"), "picture four"},
        {QStringLiteral("image_7.png"), "old picture"},
    };
    for (const auto &file : expected) {
        QFile picture(folder + QLatin1Char('/') + file.first);
        if (file.second.isNull()) {
            QVERIFY2(!picture.exists(), qPrintable(file.first));
            continue;
        }
        QVERIFY2(picture.open(QIODevice::ReadOnly), qPrintable(file.first));
        QCOMPARE(picture.readAll(), file.second);
    }

    // Every picture is asked for over plain HTTP, port 80, without a query.
    for (const QString &path : {QStringLiteral("/first.png"), QStringLiteral("/second.png")}) {
        const QList<HttpTestServer::Request> requests = server.requestsFor(path);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.constFirst().method, QByteArray("GET"));
        QCOMPARE(requests.constFirst().url.port(80), 80);
        QVERIFY(!requests.constFirst().url.hasQuery());
    }
}

QTEST_GUILESS_MAIN(tst_AdUpdate)
#include "tst_adupdate.moc"

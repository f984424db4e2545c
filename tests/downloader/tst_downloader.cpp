#include "downloader.h"
#include "filedownloader.h"
#include "httptestserver.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

// Every test talks to the loopback server through the application proxy,
// so invented host names never leave the machine and the request line shows
// the host, port and path the downloader asked for.
class tst_Downloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void requestLine_data();
    void requestLine();
    void bodyWhateverTheStatus_data();
    void bodyWhateverTheStatus();
    void transportErrorsAreSilent_data();
    void transportErrorsAreSilent();
    void latestRequestWins_data();
    void latestRequestWins();
    void oneCompletionPerRequest();
    void sizeCap_data();
    void sizeCap();

    void fileDownload_data();
    void fileDownload();
    void fileAppearsOnlyWithWholeBody();

private:
    // Waits until the downloader's request has finished one way or the
    // other, then lets queued deliveries run.
    static bool settle(const Downloader &downloader);
    QString scratchFile(const QString &name) const { return scratch.filePath(name); }

    HttpTestServer server;
    QTemporaryDir scratch;
};

namespace {

constexpr qint64 Cap = Downloader::MaxBodySize;

QByteArray deflated(const QByteArray &data)
{
    // qCompress puts a four-byte length before the zlib stream.
    return qCompress(data).mid(4);
}

// Lets a write fail beyond the given size, as a full disk does, while it
// lives; the signal that would end the process is ignored, so that the
// write reports the failure instead.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(int bytes)
    {
        if (bytes == 0)
            return;
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(bytes);
        setrlimit(RLIMIT_FSIZE, &limit);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        active = true;
    }
    ~FileSizeLimit()
    {
        if (!active)
            return;
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved {};
    void (*previousHandler)(int) = nullptr;
    bool active = false;
};

} // namespace

bool tst_Downloader::settle(const Downloader &downloader)
{
    if (!QTest::qWaitFor([&] { return !downloader.isPending(); }, 30000))
        return false;
    QCoreApplication::processEvents();
    return true;
}

void tst_Downloader::initTestCase()
{
    QVERIFY(server.port() != 0);
    QVERIFY(scratch.isValid());
    server.useAsProxy();
}

void tst_Downloader::init()
{
    server.clearRequests();
}

void tst_Downloader::requestLine_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");

    QTest::newRow("plain") << "http://feeds.nolu.test/rss/versions.xml"
                           << "feeds.nolu.test" << "/rss/versions.xml";
    QTest::newRow("explicit port") << "http://feeds.nolu.test:8080/rss/versions.xml"
                                   << "feeds.nolu.test" << "/rss/versions.xml";
    QTest::newRow("https") << "https://secure.nolu.test/res/a.png"
                           << "secure.nolu.test" << "/res/a.png";
    QTest::newRow("https with port") << "https://secure.nolu.test:8443/res/a.png"
                                     << "secure.nolu.test" << "/res/a.png";
    QTest::newRow("query dropped") << "http://feeds.nolu.test/res/ads.xml?lang=de&v=2"
                                   << "feeds.nolu.test" << "/res/ads.xml";
    QTest::newRow("fragment dropped") << "http://feeds.nolu.test/res/ads.xml#top"
                                      << "feeds.nolu.test" << "/res/ads.xml";
    QTest::newRow("encoded path kept") << "http://feeds.nolu.test/res/my%20ad.png"
                                       << "feeds.nolu.test" << "/res/my%20ad.png";
    QTest::newRow("empty path asks for the root") << "http://feeds.nolu.test"
                                                  << "feeds.nolu.test" << "/";
}

void tst_Downloader::requestLine()
{
    QFETCH(QString, url);
    QFETCH(QString, host);
    QFETCH(QString, path);
    const QByteArray body = "body of " + path.toUtf8();
    server.setResponse(QUrl::fromPercentEncoding(path.toUtf8()), HttpTestServer::ok(body));

    Downloader downloader;
    QSignalSpy delivered(&downloader, &Downloader::dataComplete);
    downloader.download(QUrl(url));
    QVERIFY(settle(downloader));

    QCOMPARE(server.requests().size(), 1);
    const HttpTestServer::Request request = server.requests().constFirst();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.url.scheme(), QStringLiteral("http"));
    QCOMPARE(request.url.host(), host);
    QCOMPARE(request.url.port(80), 80);
    QCOMPARE(request.url.path(QUrl::FullyEncoded), path);
    QVERIFY(!request.url.hasQuery());
    QVERIFY(!request.url.hasFragment());

    QCOMPARE(delivered.size(), 1);
    QCOMPARE(delivered.constFirst().constFirst().toByteArray(), body);
}

void tst_Downloader::bodyWhateverTheStatus_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");

    QTest::newRow("200") << HttpTestServer::ok("<rss/>");
    QTest::newRow("200 empty body") << HttpTestServer::ok(QByteArray());
    QTest::newRow("400 page") << HttpTestServer::withStatus(400, "<html>bad request</html>");
    QTest::newRow("404 page") << HttpTestServer::withStatus(404, "<html>missing</html>");
    QTest::newRow("500 page") << HttpTestServer::withStatus(500, "<html>broken</html>");
    HttpTestServer::Response redirect = HttpTestServer::withStatus(301, "<html>moved</html>");
    redirect.addHeader("Location", "http://feeds.nolu.test/elsewhere");
    QTest::newRow("redirect not followed") << redirect;
    HttpTestServer::Response closeDelimited = HttpTestServer::ok("ends with the connection");
    closeDelimited.kind = HttpTestServer::Response::CloseDelimited;
    QTest::newRow("no length") << closeDelimited;
}

void tst_Downloader::bodyWhateverTheStatus()
{
    QFETCH(HttpTestServer::Response, response);
    server.setResponse(QStringLiteral("/page"), response);

    Downloader downloader;
    QSignalSpy delivered(&downloader, &Downloader::dataComplete);
    downloader.download(QUrl(QStringLiteral("http://feeds.nolu.test/page")));
    QVERIFY(settle(downloader));

    QCOMPARE(delivered.size(), 1);
    const QByteArray data = delivered.constFirst().constFirst().toByteArray();
    QCOMPARE(data, response.body);
    QCOMPARE(server.requests().size(), 1);
}

void tst_Downloader::transportErrorsAreSilent_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<bool>("asksServer");

    HttpTestServer::Response dropped;
    dropped.kind = HttpTestServer::Response::Dropped;
    HttpTestServer::Response truncated = HttpTestServer::ok("only part");
    truncated.kind = HttpTestServer::Response::CloseDelimited;
    truncated.addHeader("Content-Length", "1000");
    const HttpTestServer::Response unused = HttpTestServer::ok("never asked for");

    QTest::newRow("connection dropped") << "http://feeds.nolu.test/x" << dropped << true;
    QTest::newRow("body cut short") << "http://feeds.nolu.test/x" << truncated << true;
    QTest::newRow("empty URL") << QString() << unused << false;
    QTest::newRow("no host") << "/x" << unused << false;
}

void tst_Downloader::transportErrorsAreSilent()
{
    QFETCH(QString, url);
    QFETCH(HttpTestServer::Response, response);
    QFETCH(bool, asksServer);
    server.setResponse(QStringLiteral("/x"), response);

    Downloader downloader;
    QSignalSpy delivered(&downloader, &Downloader::dataComplete);
    downloader.download(QUrl(url));
    QVERIFY(downloader.isPending());
    QVERIFY(settle(downloader));

    QCOMPARE(delivered.size(), 0);
    // A connection closed before any answer is tried again at once by the
    // HTTP client itself, so the server may hear the request more than once.
    QCOMPARE(!server.requests().isEmpty(), asksServer);
}

void tst_Downloader::latestRequestWins_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QList<QByteArray>>("bodies");

    QTest::newRow("second body only") << "http://feeds.nolu.test/second"
                                      << QList<QByteArray>{"second"};
    QTest::newRow("failing second request") << QString() << QList<QByteArray>{};
}

void tst_Downloader::latestRequestWins()
{
    QFETCH(QString, second);
    QFETCH(QList<QByteArray>, bodies);
    HttpTestServer::Response first = HttpTestServer::ok("first");
    first.kind = HttpTestServer::Response::Held;
    server.setResponse(QStringLiteral("/first"), first);
    server.setResponse(QStringLiteral("/second"), HttpTestServer::ok("second"));

    Downloader downloader;
    QSignalSpy delivered(&downloader, &Downloader::dataComplete);
    downloader.download(QUrl(QStringLiteral("http://feeds.nolu.test/first")));
    QTRY_COMPARE(server.requestsFor(QStringLiteral("/first")).size(), 1);
    downloader.download(QUrl(second));
    QVERIFY(settle(downloader));

    // The first answer comes after all, if anyone still listens.
    server.release(QStringLiteral("/first"));
    QTRY_COMPARE(server.openRequests(), 0);
    QCoreApplication::processEvents();

    QList<QByteArray> seen;
    for (const QList<QVariant> &arguments : delivered)
        seen.append(arguments.constFirst().toByteArray());
    QCOMPARE(seen, bodies);
}

void tst_Downloader::oneCompletionPerRequest()
{
    server.setResponse(QStringLiteral("/a"), HttpTestServer::ok("a"));
    server.setResponse(QStringLiteral("/b"), HttpTestServer::ok("b"));

    Downloader downloader;
    QSignalSpy delivered(&downloader, &Downloader::dataComplete);
    downloader.download(QUrl(QStringLiteral("http://feeds.nolu.test/a")));
    QVERIFY(settle(downloader));
    downloader.download(QUrl(QStringLiteral("http://feeds.nolu.test/b")));
    QVERIFY(settle(downloader));
    QTRY_COMPARE(server.openRequests(), 0);
    QCoreApplication::processEvents();

    QCOMPARE(delivered.size(), 2);
    QCOMPARE(delivered.at(0).constFirst().toByteArray(), QByteArray("a"));
    QCOMPARE(delivered.at(1).constFirst().toByteArray(), QByteArray("b"));
}

void tst_Downloader::sizeCap_data()
{
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<qint64>("deliveredSize"); // -1: nothing delivered

    // The body arrives over many turns; every byte must land in its place.
    QByteArray counting(Cap, Qt::Uninitialized);
    for (qint64 i = 0; i < Cap; ++i)
        counting[i] = char(i * 7 / 4096 + i);
    QTest::newRow("exactly the cap") << HttpTestServer::ok(counting) << Cap;
    HttpTestServer::Response closeDelimited = HttpTestServer::ok(counting.left(Cap / 3));
    closeDelimited.kind = HttpTestServer::Response::CloseDelimited;
    QTest::newRow("a third of the cap, not announced") << closeDelimited << Cap / 3;
    QTest::newRow("one byte over, announced") << HttpTestServer::ok(QByteArray(Cap + 1, 'a'))
                                              << qint64(-1);
    HttpTestServer::Response unannounced = HttpTestServer::ok(QByteArray(Cap + 1, 'a'));
    unannounced.kind = HttpTestServer::Response::CloseDelimited;
    QTest::newRow("one byte over, not announced") << unannounced << qint64(-1);
    HttpTestServer::Response endless;
    endless.kind = HttpTestServer::Response::Endless;
    QTest::newRow("endless") << endless << qint64(-1);

    // A small compressed body may stand for a huge one.
    HttpTestServer::Response smallPacked = HttpTestServer::ok(deflated(QByteArray(1000, 'z')));
    smallPacked.addHeader("Content-Encoding", "deflate");
    QTest::newRow("compressed, small") << smallPacked << qint64(1000);
    HttpTestServer::Response bigPacked = HttpTestServer::ok(deflated(QByteArray(Cap + 1024, 'z')));
    bigPacked.addHeader("Content-Encoding", "deflate");
    QTest::newRow("compressed, over the cap when unpacked") << bigPacked << qint64(-1);
}

void tst_Downloader::sizeCap()
{
    QFETCH(HttpTestServer::Response, response);
    QFETCH(qint64, deliveredSize);
    server.setResponse(QStringLiteral("/big"), response);

    Downloader downloader;
    QSignalSpy delivered(&downloader, &Downloader::dataComplete);
    downloader.download(QUrl(QStringLiteral("http://feeds.nolu.test/big")));
    QVERIFY(settle(downloader));
    // The server ends an endless body by itself only far beyond the cap.
    QTRY_COMPARE_WITH_TIMEOUT(server.openRequests(), 0, 30000);
    QCoreApplication::processEvents();

    if (response.kind == HttpTestServer::Response::Endless)
        QVERIFY(server.endlessEndedByClient());
    if (deliveredSize < 0) {
        QCOMPARE(delivered.size(), 0);
    } else {
        QCOMPARE(delivered.size(), 1);
        const QByteArray body = delivered.constFirst().constFirst().toByteArray();
        QCOMPARE(body.size(), deliveredSize);
        if (response.headers.isEmpty()) // as sent, not packed
            QVERIFY(body == response.body);
    }
}

void tst_Downloader::fileDownload_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<HttpTestServer::Response>("response");
    QTest::addColumn<QByteArray>("before"); // null: no file before
    QTest::addColumn<QByteArray>("after");  // null: no file after
    QTest::addColumn<int>("sizeLimit");     // bytes a file of this process may grow to; 0: none

    const QString url = QStringLiteral("http://pictures.nolu.test/res/image.png");
    HttpTestServer::Response dropped;
    dropped.kind = HttpTestServer::Response::Dropped;

    QTest::newRow("new file") << url << HttpTestServer::ok("\x89PNG picture") << QByteArray()
                              << QByteArray("\x89PNG picture") << 0;
    QTest::newRow("empty body") << url << HttpTestServer::ok(QByteArray()) << QByteArray()
                                << QByteArray("") << 0;
    QTest::newRow("404 page written")
        << url << HttpTestServer::withStatus(404, "<html>missing</html>") << QByteArray()
        << QByteArray("<html>missing</html>") << 0;
    QTest::newRow("older, longer file replaced")
        << url << HttpTestServer::ok("new") << QByteArray("an older and longer picture")
        << QByteArray("new") << 0;
    QTest::newRow("transport error writes nothing") << url << dropped << QByteArray()
                                                    << QByteArray() << 0;
    QTest::newRow("transport error keeps older file")
        << url << dropped << QByteArray("older") << QByteArray("older") << 0;
    // As on a full disk: the write fails part way.
    QTest::newRow("failed write keeps older file")
        << url << HttpTestServer::ok(QByteArray(4096, 'p')) << QByteArray("older") << QByteArray("older") << 1024;
    QTest::newRow("failed write leaves no file")
        << url << HttpTestServer::ok(QByteArray(4096, 'p')) << QByteArray() << QByteArray() << 1024;
    QTest::newRow("empty URL writes nothing") << QString() << HttpTestServer::ok("unused")
                                              << QByteArray() << QByteArray() << 0;
}

void tst_Downloader::fileDownload()
{
    QFETCH(QString, url);
    QFETCH(HttpTestServer::Response, response);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, sizeLimit);
    server.setResponse(QStringLiteral("/res/image.png"), response);

    const QString path = scratchFile(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
    QFile::remove(path);
    if (!before.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }

    QObject owner;
    auto *downloader = new FileDownloader(QUrl(url), path, &owner);
    {
        FileSizeLimit limit(sizeLimit);
        QVERIFY(settle(*downloader));
    }

    QFile file(path);
    if (after.isNull()) {
        QVERIFY(!file.exists());
    } else {
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), after);
    }
}

void tst_Downloader::fileAppearsOnlyWithWholeBody()
{
    HttpTestServer::Response response = HttpTestServer::ok("the whole picture");
    response.kind = HttpTestServer::Response::Held;
    server.setResponse(QStringLiteral("/late.png"), response);
    const QString path = scratchFile(QStringLiteral("late.png"));

    QObject owner;
    auto *downloader = new FileDownloader(QUrl(QStringLiteral("http://pictures.nolu.test/late.png")),
                                          path, &owner);
    QTRY_COMPARE(server.requestsFor(QStringLiteral("/late.png")).size(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!QFile::exists(path));

    server.release(QStringLiteral("/late.png"));
    QVERIFY(settle(*downloader));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the whole picture"));
}

QTEST_GUILESS_MAIN(tst_Downloader)
#include "tst_downloader.moc"

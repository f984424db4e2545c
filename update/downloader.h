#ifndef NOLU_DOWNLOADER_H
#define NOLU_DOWNLOADER_H

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// Fetches one URL at a time and hands over the whole body in one signal.
// Every fetch is plain HTTP to port 80 of the URL's host, whatever scheme or
// port the URL names; the status code is not looked at, so error pages and
// redirect bodies arrive like any other body. Transport failures are silent.
//
// Every downloader of the program shares one network client, and with it
// one network thread and one pool of connections, however many downloads
// a feed asks for.
class Downloader : public QObject
{
    Q_OBJECT

public:
    // Bodies beyond this are abandoned like a broken transfer. The feeds and
    // pictures are a few kilobytes; an endless answer must not eat memory.
    static constexpr qint64 MaxBodySize = 8 * 1024 * 1024; // bytes

    explicit Downloader(QObject *parent = nullptr);
    ~Downloader() override;

    // Supersedes any request still pending: only the latest body is delivered.
    void download(const QUrl &url);

    bool isPending() const { return requestId != 0; }

    // The client of the calling thread, created on first use; it lives as
    // long as the application object.
    static QNetworkAccessManager *sharedClient();

Q_SIGNALS:
    void dataComplete(QByteArray data);
    // The latest request ended without a body: a transport error, a body
    // beyond MaxBodySize, or no host to ask.
    void transferFailed();

private Q_SLOTS:
    void onRequestFinished(int id, bool error);

private:
    void onReplyFinished(QNetworkReply *reply, int id);
    void abandonIfOversized(QNetworkReply *reply);
    void takeArrived(QNetworkReply *reply);
    // Moves what the reply holds to body; false when that would pass
    // MaxBodySize.
    bool appendArrived(QNetworkReply *from);

    int requestId = 0;            // 0 while idle
    int lastIssuedId = 0;
    QPointer<QNetworkReply> reply; // the request that requestId names
    QByteArray body;               // what its reply brought so far
};

#endif

#ifndef NOLU_TEST_HTTPTESTSERVER_H
#define NOLU_TEST_HTTPTESTSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A small HTTP server on 127.0.0.1 for the downloader tests. It also acts
// as the application's proxy, so that requests for any invented host name
// reach it without leaving the machine, and the request line shows which
// host, port and path the client asked for. Every answer closes the
// connection.
class HttpTestServer : public QObject
{
    Q_OBJECT

public:
    struct Response
    {
        enum Kind {
            Complete,       // status, headers, Content-Length and body
            CloseDelimited, // no Content-Length; the body ends with the connection
            Held,           // waits for release()
            Dropped,        // the connection closes without an answer
            Endless,        // a body without end, until the client gives up
        };
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Kind kind = Complete;

        void addHeader(const QByteArray &name, const QByteArray &value)
        {
            headers.append(qMakePair(name, value));
        }
    };

    struct Request
    {
        QByteArray method;
        QByteArray target; // as on the request line
        QUrl url;          // the target, parsed
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    explicit HttpTestServer(QObject *parent = nullptr);
    ~HttpTestServer() override;

    quint16 port() const { return server.serverPort(); }
    // The origin form of a URL on this server, for clients that need no proxy.
    QUrl url(const QString &path) const;

    // Routes every QNetworkAccessManager request of the process through
    // this server until it is destroyed. Other sockets of the process, such
    // as a receiver's UDP socket, stay unproxied.
    void useAsProxy();
    // The same for a server on port, in this process or another.
    static void routeRequestsTo(quint16 port);
    // The same for a program the test starts: the environment names this
    // server as its HTTP proxy and bypasses it for no host. The desktop
    // session's variables are left out, so that a proxy library cannot
    // prefer the user's desktop proxy settings to the environment.
    QProcessEnvironment proxyEnvironment(
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const;

    static Response ok(const QByteArray &body);
    static Response withStatus(int status, const QByteArray &body);
    // Answers for the path (without query); others get a 404 page.
    void setResponse(const QString &path, const Response &response);

    // Sends the answers held back for the path.
    void release(const QString &path);

    QList<Request> requests() const { return received; }
    QList<Request> requestsFor(const QString &path) const;
    void clearRequests() { received.clear(); }

    // Requests whose connection is still open. The client may hold idle
    // spare connections as well; they are not counted.
    int openRequests() const { return int(answering.size()); }

    // Whether the last endless body ended because the client went away,
    // rather than at the server's own far limit.
    bool endlessEndedByClient() const { return endlessCutShort; }

    static const QByteArray NotFoundBody;

Q_SIGNALS:
    void requestReceived(QString path);

private:
    struct Held
    {
        QPointer<QTcpSocket> socket;
        Response response;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Response &response);
    void feedEndless(QTcpSocket *socket);

    QTcpServer server;
    QHash<QString, Response> responses;
    QList<Request> received;
    QHash<QTcpSocket *, QByteArray> pending;
    QHash<QTcpSocket *, qint64> endlessSent;
    QSet<QTcpSocket *> answering;
    bool endlessCutShort = false;
    QList<QPair<QString, Held>> held;
    bool proxying = false;
};

Q_DECLARE_METATYPE(HttpTestServer::Response)

#endif

#include "httptestserver.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QTcpSocket>

namespace {

// An application-wide proxy would be applied to UDP sockets as well, which
// an HTTP proxy cannot carry: their bind would fail.
class UrlRequestProxy : public QNetworkProxyFactory
{
public:
    explicit UrlRequestProxy(quint16 port)
        : proxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), port)
    {
    }

    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (query.queryType() == QNetworkProxyQuery::UrlRequest)
            return { proxy };
        return { QNetworkProxy(QNetworkProxy::NoProxy) };
    }

private:
    QNetworkProxy proxy;
};

constexpr qint64 EndlessChunk = 64 * 1024;
// An endless body stops here after all, so that a client that never gives
// up fails its test instead of hanging it.
constexpr qint64 EndlessLimit = 64 * 1024 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return QByteArrayLiteral("OK");
    case 301: return QByteArrayLiteral("Moved Permanently");
    case 403: return QByteArrayLiteral("Forbidden");
    case 404: return QByteArrayLiteral("Not Found");
    case 500: return QByteArrayLiteral("Internal Server Error");
    default: return QByteArrayLiteral("Status");
    }
}

} // namespace

const QByteArray HttpTestServer::NotFoundBody = QByteArrayLiteral("<html>no such page</html>");

HttpTestServer::HttpTestServer(QObject *parent)
    : QObject(parent)
{
    server.listen(QHostAddress::LocalHost, 0);
    connect(&server, &QTcpServer::newConnection, this, &HttpTestServer::onNewConnection);
}

HttpTestServer::~HttpTestServer()
{
    // Connections still open are closed by the server's destructor, after
    // the tables their handlers update are gone.
    const QList<QTcpSocket *> sockets = server.findChildren<QTcpSocket *>();
    for (QTcpSocket *socket : sockets)
        socket->disconnect(this);
    if (proxying)
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

QUrl HttpTestServer::url(const QString &path) const
{
    QUrl result;
    result.setScheme(QStringLiteral("http"));
    result.setHost(QStringLiteral("127.0.0.1"));
    result.setPort(port());
    result.setPath(path);
    return result;
}

void HttpTestServer::useAsProxy()
{
    routeRequestsTo(port());
    proxying = true;
}

void HttpTestServer::routeRequestsTo(quint16 port)
{
    QNetworkProxyFactory::setApplicationProxyFactory(new UrlRequestProxy(port));
}

QProcessEnvironment HttpTestServer::proxyEnvironment(QProcessEnvironment environment) const
{
    for (const char *name : { "HTTP_PROXY", "NO_PROXY", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP",
                              "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("http_proxy"),
                       QStringLiteral("http://127.0.0.1:%1").arg(port()));
    environment.insert(QStringLiteral("no_proxy"), QString());
    return environment;
}

HttpTestServer::Response HttpTestServer::ok(const QByteArray &body)
{
    return withStatus(200, body);
}

HttpTestServer::Response HttpTestServer::withStatus(int status, const QByteArray &body)
{
    Response response;
    response.status = status;
    response.body = body;
    return response;
}

void HttpTestServer::setResponse(const QString &path, const Response &response)
{
    responses.insert(path, response);
}

QList<HttpTestServer::Request> HttpTestServer::requestsFor(const QString &path) const
{
    QList<Request> result;
    for (const Request &request : received) {
        if (request.url.path() == path)
            result.append(request);
    }
    return result;
}

void HttpTestServer::release(const QString &path)
{
    for (auto it = held.begin(); it != held.end();) {
        if (it->first != path) {
            ++it;
            continue;
        }
        Held entry = it->second;
        it = held.erase(it);
        entry.response.kind = Response::Complete;
        if (entry.socket && entry.socket->state() == QAbstractSocket::ConnectedState)
            answer(entry.socket, entry.response);
    }
}

void HttpTestServer::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (endlessSent.contains(socket))
                feedEndless(socket);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            pending.remove(socket);
            answering.remove(socket);
            if (endlessSent.contains(socket))
                endlessCutShort = endlessSent.take(socket) < EndlessLimit;
            socket->deleteLater();
        });
    }
}

void HttpTestServer::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = pending[socket];
    buffer += socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    buffer.clear();

    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.url = QUrl::fromEncoded(request.target);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    received.append(request);
    answering.insert(socket);
    const QString path = request.url.path();
    Q_EMIT requestReceived(path);

    if (request.method == "CONNECT") {
        // No tunnels: whoever asks for one wanted more than plain HTTP.
        answer(socket, withStatus(403, QByteArray()));
        return;
    }
    const Response response = responses.value(path, withStatus(404, NotFoundBody));
    if (response.kind == Response::Held) {
        held.append({path, Held{socket, response}});
        return;
    }
    answer(socket, response);
}

void HttpTestServer::answer(QTcpSocket *socket, const Response &response)
{
    if (response.kind == Response::Dropped) {
        socket->abort();
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' '
                      + reason(response.status) + "\r\nConnection: close\r\n";
    for (const auto &header : response.headers)
        head += header.first + ": " + header.second + "\r\n";
    if (response.kind == Response::Complete)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "\r\n";
    socket->write(head);

    if (response.kind == Response::Endless) {
        endlessCutShort = false;
        endlessSent.insert(socket, 0);
        feedEndless(socket);
        return;
    }
    socket->write(response.body);
    socket->disconnectFromHost();
}

void HttpTestServer::feedEndless(QTcpSocket *socket)
{
    qint64 &sent = endlessSent[socket];
    while (socket->bytesToWrite() < 4 * EndlessChunk && sent < EndlessLimit) {
        socket->write(QByteArray(EndlessChunk, 'x'));
        sent += EndlessChunk;
    }
    if (sent >= EndlessLimit) {
        endlessSent.remove(socket);
        socket->disconnectFromHost();
    }
}

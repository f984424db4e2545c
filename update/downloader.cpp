#include "downloader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <limits>
#include <utility>

namespace {

constexpr int HttpPort = 80;
// bytes a reply holds before the network thread waits for them to be
// taken; what one turn of the GUI thread copies at most.
constexpr qint64 ReplyBufferSize = 256 * 1024;

// The server names neither scheme nor port: every fetch is plain HTTP to
// port 80, asking for the encoded path as written, without the query.
QUrl plainHttpUrl(const QUrl &url)
{
    QUrl target;
    target.setScheme(QStringLiteral("http"));
    target.setHost(url.host(QUrl::FullyEncoded));
    target.setPort(HttpPort);
    const QString path = url.path(QUrl::FullyEncoded);
    // A request line needs a path; the server's root is the natural stand-in.
    target.setPath(path.isEmpty() ? QStringLiteral("/") : path, QUrl::TolerantMode);
    return target;
}

// A status the server answered with is no failure here: the body of an
// error page goes to the owner like any other.
bool isTransportError(const QNetworkReply *reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError)
        return false;
    const bool clientStatus = error >= QNetworkReply::ContentAccessDenied
                              && error <= QNetworkReply::UnknownContentError;
    const bool serverStatus = error >= QNetworkReply::InternalServerError
                              && error <= QNetworkReply::UnknownServerError;
    // Qt files 400 and 418 under the protocol errors, not the content ones.
    const bool badRequestStatus = error == QNetworkReply::ProtocolInvalidOperationError
                                  && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() >= 400;
    return !clientStatus && !serverStatus && !badRequestStatus;
}

} // namespace

Downloader::Downloader(QObject *parent)
    : QObject(parent)
{
}

Downloader::~Downloader()
{
    // The shared client outlives this downloader: a request nobody waits
    // for any more would otherwise hold its connection to the end.
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

QNetworkAccessManager *Downloader::sharedClient()
{
    // One per thread, as a client serves only the thread it lives in; in
    // this program that is the GUI thread alone.
    static thread_local QPointer<QNetworkAccessManager> client;
    if (!client)
        client = new QNetworkAccessManager(QCoreApplication::instance());
    return client;
}

void Downloader::download(const QUrl &url)
{
    // Never 0, which stands for idle.
    lastIssuedId = lastIssuedId == std::numeric_limits<int>::max() ? 1 : lastIssuedId + 1;
    const int id = lastIssuedId;

    QPointer<QNetworkReply> superseded = reply;
    reply = nullptr;
    body.clear();
    requestId = id;

    const QUrl target = plainHttpUrl(url);
    if (target.host().isEmpty()) {
        // There is nobody to ask; fail the way an unreachable host does,
        // from the event loop rather than inside this call.
        QTimer::singleShot(0, this, [this, id] { onRequestFinished(id, true); });
    } else {
        QNetworkRequest request(target);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *issued = sharedClient()->get(request);
        issued->setReadBufferSize(ReplyBufferSize);
        reply = issued;
        connect(issued, &QNetworkReply::metaDataChanged, this,
                [this, issued] { abandonIfOversized(issued); });
        connect(issued, &QNetworkReply::readyRead, this, [this, issued] { takeArrived(issued); });
        connect(issued, &QNetworkReply::finished, this,
                [this, issued, id] { onReplyFinished(issued, id); });
    }

    // Its completion will no longer match requestId; there is no point in
    // letting it run on.
    if (superseded)
        superseded->abort();
}

void Downloader::abandonIfOversized(QNetworkReply *issued)
{
    if (!issued->isRunning())
        return;
    const QVariant announced = issued->header(QNetworkRequest::ContentLengthHeader);
    if (issued->bytesAvailable() > MaxBodySize
        || (announced.isValid() && announced.toLongLong() > MaxBodySize)) {
        issued->abort();
    }
}

void Downloader::takeArrived(QNetworkReply *issued)
{
    abandonIfOversized(issued);
    // A superseded request is on its way out; its bytes are nobody's.
    if (issued != reply || !issued->isRunning())
        return;
    // Taken as it comes, a little per turn, straight into the body: no
    // copy of it all is made at the end, on the GUI thread, in one go.
    if (!appendArrived(issued))
        issued->abort();
}

bool Downloader::appendArrived(QNetworkReply *from)
{
    const qint64 available = from->bytesAvailable();
    if (body.size() + available > MaxBodySize)
        return false;
    // Room for the announced size at once, so that growing the body does
    // not copy it again and again. Only what arrives is ever touched.
    const QVariant announced = from->header(QNetworkRequest::ContentLengthHeader);
    if (body.capacity() == 0 && announced.isValid())
        body.reserve(qBound<qint64>(0, announced.toLongLong(), MaxBodySize));
    const qsizetype start = body.size();
    body.resize(start + available);
    const qint64 read = from->read(body.data() + start, available);
    body.resize(start + qMax<qint64>(read, 0));
    return true;
}

void Downloader::onReplyFinished(QNetworkReply *finished, int id)
{
    finished->deleteLater();
    const bool current = finished == reply;
    onRequestFinished(id, isTransportError(finished) || (current && !appendArrived(finished)));
}

void Downloader::onRequestFinished(int id, bool error)
{
    if (id != requestId)
        return;
    QByteArray data;
    if (!error && reply)
        data = std::move(body);
    body = QByteArray();
    reply = nullptr;
    // Idle before anyone hears of the body, so that a receiver may start the
    // next download from its slot.
    requestId = 0;
    if (!error)
        Q_EMIT dataComplete(data);
    else
        Q_EMIT transferFailed();
}

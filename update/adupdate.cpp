#include "adupdate.h"

#include "feeddocument.h"
#include "filedownloader.h"

#include <QDir>
#include <QDomElement>
#include <QStandardPaths>

namespace {

const QString ReceiverElement = QStringLiteral("receiver");
const QString AdsElement = QStringLiteral("ads");
const QString AdElement = QStringLiteral("ad");
const QString TitleElement = QStringLiteral("title");
const QString BodyElement = QStringLiteral("body");
const QString ImageElement = QStringLiteral("image");
const QString LinkElement = QStringLiteral("link");
const QString TypeAttribute = QStringLiteral("type");

QString childText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

} // namespace

AdUpdate::AdUpdate(const QUrl &url, QObject *parent)
    : Downloader(parent)
    , feedUrl(url)
{
    connect(this, &Downloader::dataComplete, this, &AdUpdate::onDataComplete, Qt::QueuedConnection);
    download(feedUrl);
}

QString AdUpdate::imageFolder()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir::cleanPath(QDir(dataFolder).absolutePath()) + QStringLiteral("/ads");
}

QString AdUpdate::downloadImage(const QUrl &url, const QString &fileName)
{
    const QString folder = imageFolder();
    // Should this fail, the file never appears and the ad is never shown.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fileName;
    new FileDownloader(url, path, this);
    return path;
}

void AdUpdate::onDataComplete(QByteArray data)
{
    const QDomDocument document = parseFeedDocument(data);
    const QDomElement ads = document.firstChildElement(ReceiverElement).firstChildElement(AdsElement);
    if (ads.isNull())
        return;

    AdEntryList entries;
    int position = 0;
    for (QDomElement ad = ads.firstChildElement(AdElement); !ad.isNull();
         ad = ad.nextSiblingElement(AdElement), ++position) {
        // Named by position, so a picture of a later run replaces the one at
        // the same place.
        const QString fileName = QStringLiteral("image_%1.png").arg(position);
        const QUrl imageUrl(childText(ad, ImageElement), QUrl::TolerantMode);
        AdEntry entry;
        entry.type = ad.attribute(TypeAttribute);
        entry.title = childText(ad, TitleElement);
        entry.body = childText(ad, BodyElement);
        entry.imagePath = downloadImage(imageUrl, fileName);
        entry.link = childText(ad, LinkElement);
        entries.append(entry);
    }
    Q_EMIT contentReceived(entries);
}

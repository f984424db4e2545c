#include "adupdate.h"

#include "adfeed.h"
#include "filedownloader.h"

#include <QDir>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

AdUpdate::AdUpdate(const QUrl &url, QObject *parent)
    : Downloader(parent)
    , feedUrl(url)
{
    // Direct: the slot only hands the body to a worker thread.
    connect(this, &Downloader::dataComplete, this, &AdUpdate::onDataComplete);
    download(feedUrl);
}

QString AdUpdate::imageFolder()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir::cleanPath(QDir(dataFolder).absolutePath()) + QStringLiteral("/ads");
}

bool AdUpdate::isBusy() const
{
    return isPending() || parsing || runningPictures > 0 || !waitingPictures.isEmpty();
}

QString AdUpdate::downloadImage(const QUrl &url, const QString &fileName)
{
    const QString folder = imageFolder();
    // Should this fail, the file never appears and the ad is never shown.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + fileName;
    waitingPictures.append(qMakePair(url, path));
    startPictures();
    return path;
}

void AdUpdate::startPictures()
{
    while (runningPictures < MaxParallelPictures && !waitingPictures.isEmpty()) {
        const QPair<QUrl, QString> next = waitingPictures.takeFirst();
        auto *picture = new FileDownloader(next.first, next.second, this);
        connect(picture, &FileDownloader::finished, this, &AdUpdate::onPictureFinished);
        ++runningPictures;
    }
}

void AdUpdate::onPictureFinished()
{
    // Done with; the ad list names the file, not the download.
    sender()->deleteLater();
    --runningPictures;
    startPictures();
}

void AdUpdate::onDataComplete(QByteArray data)
{
    if (parsing)
        return;
    parsing = new QFutureWatcher<AdFeed::Content>(this);
    connect(parsing, &QFutureWatcherBase::finished, this, &AdUpdate::onParsed);
    parsing->setFuture(QtConcurrent::run(&AdFeed::parse, data));
}

void AdUpdate::onParsed()
{
    const AdFeed::Content content = parsing->result();
    parsing->deleteLater();
    parsing = nullptr;
    if (!content.valid)
        return;

    AdEntryList entries;
    int position = 0;
    for (const AdFeed::Ad &ad : content.ads) {
        // Named by position, so a picture of a later run replaces the one at
        // the same place.
        AdEntry entry = ad.entry;
        entry.imagePath = downloadImage(ad.image, QStringLiteral("image_%1.png").arg(position++));
        entries.append(entry);
    }
    Q_EMIT contentReceived(entries);
}

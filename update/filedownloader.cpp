#include "filedownloader.h"

#include <QFile>

FileDownloader::FileDownloader(const QUrl &sourceUrl, const QString &targetPath, QObject *parent)
    : Downloader(parent)
    , url(sourceUrl)
    , filePath(targetPath)
{
    connect(this, &Downloader::dataComplete, this, &FileDownloader::onDataComplete,
            Qt::QueuedConnection);
    download(url);
}

void FileDownloader::onDataComplete(QByteArray data)
{
    // A file that cannot be written simply never appears; nobody is told.
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write(data);
    file.close();
}

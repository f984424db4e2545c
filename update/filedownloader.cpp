#include "filedownloader.h"

#include <QSaveFile>

FileDownloader::FileDownloader(const QUrl &sourceUrl, const QString &targetPath, QObject *parent)
    : Downloader(parent)
    , url(sourceUrl)
    , filePath(targetPath)
{
    connect(this, &Downloader::dataComplete, this, &FileDownloader::onDataComplete,
            Qt::QueuedConnection);
    connect(this, &Downloader::transferFailed, this, &FileDownloader::finished, Qt::QueuedConnection);
    download(url);
}

void FileDownloader::onDataComplete(QByteArray data)
{
    // A file that cannot be written simply never appears, or keeps its
    // earlier content; nobody is told.
    QSaveFile file(filePath);
    // Unbuffered, so that a failed write shows here: a buffered one would
    // fail only while committing, where it still replaced the older file.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && file.write(data) == data.size())
        file.commit();
    Q_EMIT finished();
}

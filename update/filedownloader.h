#ifndef NOLU_FILEDOWNLOADER_H
#define NOLU_FILEDOWNLOADER_H

#include "downloader.h"

#include <QString>
#include <QUrl>

// Saves one URL's body to a local file. It starts on construction; the file
// is written in one go once the whole body is here, so a file at the path
// is either complete or left over from an earlier run.
class FileDownloader : public Downloader
{
    Q_OBJECT

public:
    FileDownloader(const QUrl &url, const QString &filePath, QObject *parent = nullptr);

private Q_SLOTS:
    void onDataComplete(QByteArray data);

private:
    QUrl url;
    QString filePath;
};

#endif

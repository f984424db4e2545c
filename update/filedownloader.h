#ifndef NOLU_FILEDOWNLOADER_H
#define NOLU_FILEDOWNLOADER_H

#include "downloader.h"

#include <QString>
#include <QUrl>

// Saves one URL's body to a local file. It starts on construction. The
// body goes to a temporary file beside the target, which replaces the
// target only once all of it is written: a file at the path is always a
// complete body, and a failed write (a full disk) keeps the earlier one.
class FileDownloader : public Downloader
{
    Q_OBJECT

public:
    FileDownloader(const QUrl &url, const QString &filePath, QObject *parent = nullptr);

Q_SIGNALS:
    // The download is over, whether or not a file was written.
    void finished();

private Q_SLOTS:
    void onDataComplete(QByteArray data);

private:
    QUrl url;
    QString filePath;
};

#endif

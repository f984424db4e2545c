#ifndef NOLU_ADUPDATE_H
#define NOLU_ADUPDATE_H

#include "adentry.h"
#include "downloader.h"

#include <QString>
#include <QUrl>

// Fetches the ad feed once, on construction, starts a download of every
// ad's picture into the per-user data folder and hands on the list. The
// pictures arrive later; the list names where each will be.
class AdUpdate : public Downloader
{
    Q_OBJECT

public:
    explicit AdUpdate(const QUrl &feedUrl, QObject *parent = nullptr);

    // Starts saving the picture under fileName in the "ads" folder and
    // returns its path; the file appears once the whole picture is here.
    QString downloadImage(const QUrl &url, const QString &fileName);

    // The folder the pictures go to (absolute, forward slashes).
    static QString imageFolder();

Q_SIGNALS:
    void contentReceived(AdEntryList adEntryList);

private Q_SLOTS:
    void onDataComplete(QByteArray data);

private:
    QUrl feedUrl;
};

#endif

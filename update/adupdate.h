#ifndef NOLU_ADUPDATE_H
#define NOLU_ADUPDATE_H

#include "adentry.h"
#include "downloader.h"

#include <QFutureWatcher>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace AdFeed { struct Content; }

// Fetches the ad feed once, on construction, downloads every ad's picture
// into the per-user data folder and hands on the list. The pictures arrive
// later; the list names where each will be. The feed is read on a worker
// thread, so that a large one never holds up the window, and the pictures
// come a few at a time.
class AdUpdate : public Downloader
{
    Q_OBJECT

public:
    // Pictures being downloaded at once; the others wait their turn.
    static constexpr int MaxParallelPictures = 4;

    explicit AdUpdate(const QUrl &feedUrl, QObject *parent = nullptr);

    // Queues the picture to be saved under fileName in the "ads" folder and
    // returns its path; the file appears once the whole picture is here.
    QString downloadImage(const QUrl &url, const QString &fileName);

    // The folder the pictures go to (absolute, forward slashes).
    static QString imageFolder();

    // Until the feed is read and every picture download is over.
    bool isBusy() const;

Q_SIGNALS:
    void contentReceived(AdEntryList adEntryList);

private Q_SLOTS:
    void onDataComplete(QByteArray data);
    void onParsed();
    void onPictureFinished();

private:
    void startPictures();

    QUrl feedUrl;
    QFutureWatcher<AdFeed::Content> *parsing = nullptr;
    QList<QPair<QUrl, QString>> waitingPictures; // source and target, in feed order
    int runningPictures = 0;
};

#endif

#ifndef NOLU_UPDATE_H
#define NOLU_UPDATE_H

#include "downloader.h"
#include "versionfeed.h"

#include <QBasicTimer>
#include <QFutureWatcher>
#include <QString>
#include <QUrl>

// Checks the version feed when created and once a day after that, and
// announces the newest release of its channel for its platform. Versions are
// encoded as major * 16 + minor; whether a release is newer than the running
// program is for the listener to decide. The feed is read on a worker
// thread, so that a large one never holds up the window.
class Update : public Downloader
{
    Q_OBJECT

public:
    static constexpr int CheckInterval = 24 * 60 * 60 * 1000; // milliseconds; one day

    // checkIntervalMs: between two checks; 0 for CheckInterval.
    Update(const QUrl &feedUrl, const QString &channelName, const QString &platform,
           QObject *parent = nullptr, int checkIntervalMs = 0);

    void check();

    // Until the last check's feed is fetched and read.
    bool isBusy() const { return isPending() || parsing; }

Q_SIGNALS:
    void newVersionAvailable(uint version, QString description, QUrl link, QUrl updateImage,
                             QString updateDesc);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void onDataComplete(QByteArray data);
    void onParsed();

private:
    QUrl feedUrl;
    QString channelName;
    QString platform;
    QBasicTimer timer;
    QFutureWatcher<VersionFeed::Release> *parsing = nullptr;
};

#endif

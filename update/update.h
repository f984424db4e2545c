#ifndef NOLU_UPDATE_H
#define NOLU_UPDATE_H

#include "downloader.h"

#include <QBasicTimer>
#include <QString>
#include <QUrl>

// Checks the version feed when created and once a day after that, and
// announces the newest release of its channel for its platform. Versions are
// encoded as major * 16 + minor; whether a release is newer than the running
// program is for the listener to decide.
class Update : public Downloader
{
    Q_OBJECT

public:
    static constexpr int CheckInterval = 24 * 60 * 60 * 1000; // milliseconds; one day

    Update(const QUrl &feedUrl, const QString &channelName, const QString &platform,
           QObject *parent = nullptr);

    void check();

Q_SIGNALS:
    void newVersionAvailable(uint version, QString description, QUrl link, QUrl updateImage,
                             QString updateDesc);

protected:
    void timerEvent(QTimerEvent *event) override;

private Q_SLOTS:
    void onDataComplete(QByteArray data);

private:
    QUrl feedUrl;
    QString channelName;
    QString platform;
    QBasicTimer timer;
};

#endif

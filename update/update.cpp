#include "update.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QTimerEvent>

Update::Update(const QUrl &url, const QString &channel, const QString &platformName,
               QObject *parent, int checkIntervalMs)
    : Downloader(parent)
    , feedUrl(url)
    , channelName(channel)
    , platform(platformName)
{
    timer.start(checkIntervalMs > 0 ? checkIntervalMs : CheckInterval, this);
    // Direct: the slot only hands the body to a worker thread.
    connect(this, &Downloader::dataComplete, this, &Update::onDataComplete);
    check();
}

void Update::check()
{
    download(feedUrl);
}

void Update::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == timer.timerId())
        check();
    else
        Downloader::timerEvent(event);
}

void Update::onDataComplete(QByteArray data)
{
    // One feed at a time; a day later there is a new check anyway.
    if (parsing)
        return;
    parsing = new QFutureWatcher<VersionFeed::Release>(this);
    connect(parsing, &QFutureWatcherBase::finished, this, &Update::onParsed);
    parsing->setFuture(QtConcurrent::run(&VersionFeed::parse, data, channelName, platform));
}

void Update::onParsed()
{
    const VersionFeed::Release release = parsing->result();
    parsing->deleteLater();
    parsing = nullptr;
    if (release.version > 0)
        Q_EMIT newVersionAvailable(release.version, release.description, release.link,
                                   release.updateImage, release.updateDesc);
}

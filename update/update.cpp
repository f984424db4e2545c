#include "update.h"

#include "feeddocument.h"

#include <QDomElement>
#include <QTimerEvent>

namespace {

// The feed's own vocabulary; "qel:" names are matched literally, prefix
// included, since namespaces are not processed.
const QString RssElement = QStringLiteral("rss");
const QString ChannelElement = QStringLiteral("channel");
const QString ItemElement = QStringLiteral("item");
const QString EnclosureElement = QStringLiteral("enclosure");
const QString DescriptionElement = QStringLiteral("description");
const QString LinkElement = QStringLiteral("link");
const QString UpdateImageElement = QStringLiteral("qel:updateimage");
const QString UpdateDescElement = QStringLiteral("qel:updatedesc");
const QString NameAttribute = QStringLiteral("qel:name");
const QString VersionAttribute = QStringLiteral("qel:version");
const QString PlatformAttribute = QStringLiteral("qel:platform");

QString childText(const QDomElement &parent, const QString &name)
{
    return parent.firstChildElement(name).text();
}

QUrl childUrl(const QDomElement &parent, const QString &name)
{
    return QUrl(childText(parent, name), QUrl::TolerantMode);
}

} // namespace

Update::Update(const QUrl &url, const QString &channel, const QString &platformName,
               QObject *parent)
    : Downloader(parent)
    , feedUrl(url)
    , channelName(channel)
    , platform(platformName)
{
    timer.start(CheckInterval, this);
    connect(this, &Downloader::dataComplete, this, &Update::onDataComplete, Qt::QueuedConnection);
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
    const QDomDocument document = parseFeedDocument(data);
    const QDomElement rss = document.firstChildElement(RssElement);
    if (rss.isNull())
        return;

    QDomElement channel = rss.firstChildElement(ChannelElement);
    while (!channel.isNull() && channel.attribute(NameAttribute) != channelName)
        channel = channel.nextSiblingElement(ChannelElement);
    if (channel.isNull())
        return;

    uint bestVersion = 0;
    QString description;
    QUrl link;
    QUrl updateImage;
    QString updateDesc;
    for (QDomElement item = channel.firstChildElement(ItemElement); !item.isNull();
         item = item.nextSiblingElement(ItemElement)) {
        const QDomElement enclosure = item.firstChildElement(EnclosureElement);
        if (enclosure.isNull())
            continue;
        bool parsed = false;
        const uint version = enclosure.attribute(VersionAttribute).toUInt(&parsed, 10);
        // Strictly greater: of equal versions the first in the feed stays.
        if (!parsed || version <= bestVersion || enclosure.attribute(PlatformAttribute) != platform)
            continue;
        bestVersion = version;
        description = childText(item, DescriptionElement);
        link = childUrl(item, LinkElement);
        updateImage = childUrl(item, UpdateImageElement);
        updateDesc = childText(item, UpdateDescElement);
    }

    if (bestVersion > 0)
        Q_EMIT newVersionAvailable(bestVersion, description, link, updateImage, updateDesc);
}

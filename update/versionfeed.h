#ifndef NOLU_VERSIONFEED_H
#define NOLU_VERSIONFEED_H

#include <QByteArray>
#include <QString>
#include <QUrl>

// The version feed: "rss" as the root, channels named by "qel:name", and in
// the chosen channel one "item" per release.
namespace VersionFeed {

struct Release
{
    uint version = 0; // major * 16 + minor; 0: no release
    QString description;
    QUrl link;
    QUrl updateImage;
    QString updateDesc;
};

// The newest release for the platform in the first channel of that name;
// of equal versions the first in the feed. Safe to call on any thread.
Release parse(const QByteArray &data, const QString &channelName, const QString &platform);

} // namespace VersionFeed

#endif

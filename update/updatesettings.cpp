#include "updatesettings.h"

#include <QSettings>

namespace {

const QString ServerKey = QStringLiteral("updateServer");
const QString IgnoreVersionKey = QStringLiteral("ignoreversion");

QUrl feedUrl(const QString &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // A host name that does not parse leaves the URL without a host, and the
    // fetch fails quietly like an unreachable server.
    url.setHost(UpdateSettings::serverHost());
    url.setPath(path);
    return url;
}

} // namespace

namespace UpdateSettings {

QString serverHost()
{
    const QString host = QSettings().value(ServerKey).toString().trimmed();
    return host.isEmpty() ? DefaultServerHost : host;
}

QUrl versionFeedUrl()
{
    return feedUrl(QStringLiteral("/rss/versions.xml"));
}

QUrl adFeedUrl()
{
    return feedUrl(QStringLiteral("/res/receiver-ads.xml"));
}

uint ignoredVersion()
{
    return QSettings().value(IgnoreVersionKey, 0u).toUInt();
}

void setIgnoredVersion(uint version)
{
    QSettings().setValue(IgnoreVersionKey, version);
}

} // namespace UpdateSettings

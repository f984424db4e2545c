#ifndef NOLU_UPDATESETTINGS_H
#define NOLU_UPDATESETTINGS_H

#include <QString>
#include <QUrl>

// Where the feeds come from and which release the user no longer wants to
// hear of. Each call opens the settings store afresh.
namespace UpdateSettings {

// Used when "updateServer" is absent or empty.
inline const QString DefaultServerHost = QStringLiteral("update.nolu.app");

// The host name of the update server, from "updateServer".
QString serverHost();

// Both feeds are asked for with plain HTTP on port 80 of the update server.
QUrl versionFeedUrl();
QUrl adFeedUrl();

// "ignoreversion": the highest release the user chose to ignore, 0 if none.
uint ignoredVersion();
void setIgnoredVersion(uint version);

} // namespace UpdateSettings

#endif

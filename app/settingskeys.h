#ifndef NOLU_SETTINGSKEYS_H
#define NOLU_SETTINGSKEYS_H

#include <QString>

// Keys of the per-user settings store that the window reads and writes.
namespace SettingsKeys {

// bool: the program has run before; false or absent makes the next start a first run
inline const QString Configured = QStringLiteral("configured");
// bool: look for new versions; the first run switches it on
inline const QString AutoUpdate = QStringLiteral("autoupdate");

} // namespace SettingsKeys

#endif // NOLU_SETTINGSKEYS_H

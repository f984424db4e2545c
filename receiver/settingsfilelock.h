#ifndef NOLU_SETTINGSFILELOCK_H
#define NOLU_SETTINGSFILELOCK_H

#include <QString>

// The settings store guards every write of its file with a lock file beside
// it ("<file>.lock", a QLockFile) and replaces the file itself atomically.
// A process killed after it created that lock and before it wrote its owner
// into it leaves an empty lock behind, which QLockFile takes for stale only
// after 30 seconds: until then every write of the settings waits, the first
// one at the next start of the receiver, with the window not yet up.
namespace SettingsFileLock {

// How long an empty lock must stay empty to count as abandoned: far longer
// than a live writer takes between creating the lock and naming itself in
// it, which is one write. Milliseconds.
constexpr unsigned long OwnerWriteGraceMs = 50;

// Removes the lock of the settings file `settingsFile` when it names no owner
// and still names none after the grace. A lock that names its owner is left
// to QLockFile, which removes it once that owner is gone. Returns whether a
// lock was removed.
bool removeAbandoned(const QString &settingsFile);

} // namespace SettingsFileLock

#endif // NOLU_SETTINGSFILELOCK_H

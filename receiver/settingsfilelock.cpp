/*
 * Deletes a settings-file lock that names no owner, but only if it still names none after a short
 * wait and its modification time is unchanged. Any other outcome returns false and leaves the lock
 * to QLockFile.
 */
#include "settingsfilelock.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

namespace SettingsFileLock {

namespace {

// False when getLockInfo cannot read a process id, host and application, as for an empty lock.
bool namesOwner(const QString &lockPath)
{
    QLockFile lock(lockPath);
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application);
}

} // namespace

bool removeAbandoned(const QString &settingsFile)
{
    const QString lockPath = settingsFile + QStringLiteral(".lock");
    const QFileInfo before(lockPath);
    if (!before.exists() || namesOwner(lockPath))
        return false;
    // Gives a live writer time to name itself. A rewrite within the wait shows up as a changed
    // modification time.
    QThread::msleep(OwnerWriteGraceMs);
    const QFileInfo after(lockPath);
    // Gone meanwhile, or taken again by a writer that has named itself.
    if (!after.exists() || namesOwner(lockPath)
        || after.lastModified() != before.lastModified())
        return false;
    if (!QFile::remove(lockPath))
        return false;
    qInfo("Removed an abandoned lock of the settings file, left by a receiver that was killed while it saved.");
    return true;
}

} // namespace SettingsFileLock

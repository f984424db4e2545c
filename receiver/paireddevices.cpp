#include "paireddevices.h"

#include "pairingkey.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSettings>

#include <atomic>

namespace {

const QString PairedDevicesGroup = QStringLiteral("pairedDevices");
const QString LegacyPairedName = QStringLiteral("pairedDeviceName");
const QString LegacyPairedId = QStringLiteral("pairedDeviceId");

// Counts the pairing writes of this process. setPaired runs in the GUI
// thread and the copy lives in the receiver thread; the count lets the copy
// notice a write at its next lookup, before any file notification arrives.
std::atomic<quint64> storeGeneration { 0 };

} // namespace

PairedDevices::PairedDevices(QObject *parent)
    : QObject(parent)
{
    reload();
}

void PairedDevices::migrateStore()
{
    QSettings settings;

    // Versions that knew only one device kept it in two top-level keys.
    const QString legacyName = settings.value(LegacyPairedName).toString();
    const QString legacyId = settings.value(LegacyPairedId).toString();
    const QString legacyKey = PairingKey::fromId(legacyId);
    if (!legacyName.isEmpty() && !legacyKey.isEmpty())
        settings.setValue(PairedDevicesGroup + QLatin1Char('/') + legacyKey, legacyName);
    settings.remove(LegacyPairedName);
    settings.remove(LegacyPairedId);

    // Older versions used the id itself as the key. Such a key that is not
    // in today's form moves to its id's key; one that already is, names the
    // same id either way.
    settings.beginGroup(PairedDevicesGroup);
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        if (!PairingKey::toId(key).isNull())
            continue;
        const QString name = settings.value(key).toString();
        settings.remove(key);
        const QString encoded = PairingKey::fromId(key);
        if (!name.isEmpty() && !encoded.isEmpty() && !settings.contains(encoded))
            settings.setValue(encoded, name);
    }
    settings.endGroup();
    noteStoreWritten();
}

QMap<QString, QString> PairedDevices::readStore()
{
    QMap<QString, QString> paired;
    QSettings settings;
    settings.beginGroup(PairedDevicesGroup);
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys) {
        const QString id = PairingKey::toId(key);
        if (id.isEmpty())
            continue;
        const QString name = settings.value(key).toString();
        if (!name.isEmpty())
            paired.insert(id, name);
    }
    return paired;
}

void PairedDevices::noteStoreWritten()
{
    storeGeneration.fetch_add(1, std::memory_order_release);
}

void PairedDevices::watch()
{
    fileName = QSettings().fileName();
    const QFileInfo file(fileName);
    if (!file.dir().exists())
        return; // not a file (the registry), or no folder yet: refresh() reads
    watcher = new QFileSystemWatcher(this);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &PairedDevices::onStoreChanged);
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &PairedDevices::onStoreChanged);
    // The store replaces its file on every write, which ends a watch on the
    // file; the folder's watch sees the new one arrive.
    polling = !watcher->addPath(file.absolutePath());
    watchFile();
}

void PairedDevices::unwatch()
{
    delete watcher;
    watcher = nullptr;
    polling = true;
}

void PairedDevices::watchFile()
{
    if (watcher && QFileInfo::exists(fileName) && !watcher->files().contains(fileName))
        watcher->addPath(fileName);
}

bool PairedDevices::refresh()
{
    if (polling)
        return reload();
    return refreshIfWritten();
}

bool PairedDevices::refreshIfWritten()
{
    if (storeGeneration.load(std::memory_order_acquire) == seenGeneration)
        return false;
    return reload();
}

void PairedDevices::onStoreChanged()
{
    watchFile();
    reload();
}

bool PairedDevices::reload()
{
    seenGeneration = storeGeneration.load(std::memory_order_acquire);
    const QMap<QString, QString> paired = readStore();
    QSet<QString> now;
    now.reserve(paired.size());
    for (auto it = paired.keyBegin(); it != paired.keyEnd(); ++it)
        now.insert(*it);
    if (now == ids)
        return false;
    ids = now;
    Q_EMIT pairingChanged();
    return true;
}

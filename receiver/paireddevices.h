#ifndef NOLU_PAIREDDEVICES_H
#define NOLU_PAIREDDEVICES_H

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class QFileSystemWatcher;

// The receiver thread's copy of which devices are paired, so that a datagram
// costs a set lookup instead of a visit to the settings store.
//
// The store stays the truth; the copy is read again
// - before the next lookup after setPaired wrote the store in this process;
// - when the settings file or its folder changes (another process wrote);
// - on every refresh() where no file can be watched (the Windows registry):
//   there a change by another process shows within one refresh period.
//
// Lives in, and is used from, one thread only.
class PairedDevices : public QObject
{
    Q_OBJECT

public:
    explicit PairedDevices(QObject *parent = nullptr);

    // Brings keys written by older versions into today's form: the
    // single-device keys, and ids stored as raw keys. Once, before the first
    // read.
    static void migrateStore();
    // Name by id of every device the store holds as paired.
    static QMap<QString, QString> readStore();
    // To be called after every write of the pairing in this process.
    static void noteStoreWritten();

    // Starts and ends watching the store, in the owning thread; the watch
    // needs that thread's event loop.
    void watch();
    void unwatch();
    bool contains(const QString &id) const { return ids.contains(id); }
    // Reads the store again if it may have changed; returns whether the set
    // changed.
    bool refresh();
    // Like refresh(), but only for a write of this process: cheap enough for
    // every datagram.
    bool refreshIfWritten();

Q_SIGNALS:
    // The set was read again and differs from before.
    void pairingChanged();

private Q_SLOTS:
    void onStoreChanged();

private:
    bool reload();
    void watchFile();

    QSet<QString> ids;
    quint64 seenGeneration = 0;
    QString fileName;
    QFileSystemWatcher *watcher = nullptr;
    bool polling = true;
};

#endif // NOLU_PAIREDDEVICES_H

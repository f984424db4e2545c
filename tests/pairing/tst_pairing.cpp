// Where pairing lives in the settings store: one key per device id, and one
// id per key, whatever the store makes of separators and case.

#include "isolatedsettings.h"
#include "paireddevices.h"
#include "pairingkey.h"
#include "receiver.h"
#include "settingsfilelock.h"

#include <QLockFile>
#include <QSettings>
#include <QtTest>

namespace {

// Fills only id and name, which is all that setPaired and isPaired are given here.
Receiver::Device device(const QString &id, const QString &name = QStringLiteral("Phone"))
{
    Receiver::Device d;
    d.id = id;
    d.name = name;
    return d;
}

// Returns the raw keys under pairedDevices, so tests see the escaped form that was actually
// stored.
QStringList storedKeys()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("pairedDevices"));
    return settings.childKeys();
}

} // namespace

class tst_Pairing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void keyOfId_data();
    void keyOfId();
    void foreignSegmentsNameNoId_data();
    void foreignSegmentsNameNoId();
    void noTwoIdsShareAKeyEvenIgnoringCase();
    void eachIdHasAPairingOfItsOwn_data();
    void eachIdHasAPairingOfItsOwn();
    void pairingIsReadBackAtTheNextStart_data();
    void pairingIsReadBackAtTheNextStart();
    void olderKeysAreMigrated_data();
    void olderKeysAreMigrated();
    void lockOfAKilledWriter_data();
    void lockOfAKilledWriter();

private:
    IsolatedSettings settings;
};

// QtTest calls init before every row, so clearing the store keeps pairings from leaking between
// rows.
void tst_Pairing::init()
{
    QSettings().clear();
}

void tst_Pairing::keyOfId_data()
{
    // Per the rows: printable ASCII stays as is, except slash, backslash, '%', upper-case letters
    // and a lone dot, which become %XX in upper-case hex. Latin-1 characters also become %XX;
    // anything beyond becomes %uXXXX.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("key"); // empty: never paired

    QTest::newRow("plain id keeps its key") << QStringLiteral("abc") << QStringLiteral("abc");
    QTest::newRow("printable ASCII keeps its key")
            << QStringLiteral("phone-1.local_x (2) #;=") << QStringLiteral("phone-1.local_x (2) #;=");
    QTest::newRow("trailing slash") << QStringLiteral("abc/") << QStringLiteral("abc%2F");
    QTest::newRow("leading slash") << QStringLiteral("/abc") << QStringLiteral("%2Fabc");
    QTest::newRow("doubled slashes") << QStringLiteral("//abc//") << QStringLiteral("%2F%2Fabc%2F%2F");
    QTest::newRow("slash inside") << QStringLiteral("a/b") << QStringLiteral("a%2Fb");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QStringLiteral("a%5Cb");
    QTest::newRow("one slash") << QStringLiteral("/") << QStringLiteral("%2F");
    QTest::newRow("two slashes") << QStringLiteral("//") << QStringLiteral("%2F%2F");
    QTest::newRow("upper case") << QStringLiteral("ABC") << QStringLiteral("%41%42%43");
    QTest::newRow("mixed case") << QStringLiteral("Abc") << QStringLiteral("%41bc");
    // The '%' itself is escaped as %25, so a literal "%41" cannot be read back as an escaped 'A'.
    QTest::newRow("the escape itself") << QStringLiteral("100%41") << QStringLiteral("100%2541");
    QTest::newRow("Latin-1 letters") << QString::fromLatin1("t\xe9l\xc9") << QStringLiteral("t%E9l%C9");
    QTest::newRow("control characters") << QString::fromLatin1("a\0b\n", 4) << QStringLiteral("a%00b%0A");
    QTest::newRow("beyond Latin-1") << QStringLiteral("\u20ac1") << QStringLiteral("%u20AC1");
    QTest::newRow("a lone dot") << QStringLiteral(".") << QStringLiteral("%2E");
    // Only a lone dot is escaped; ".." stays raw.
    QTest::newRow("two dots") << QStringLiteral("..") << QStringLiteral("..");
    QTest::newRow("longest storable") << QString(PairingKey::MaxLength, QLatin1Char('a'))
                                      << QString(PairingKey::MaxLength, QLatin1Char('a'));
    QTest::newRow("empty id") << QString() << QString();
    QTest::newRow("too long") << QString(PairingKey::MaxLength + 1, QLatin1Char('a')) << QString();
    // Each 'A' escapes to three characters, so MaxLength/3 + 1 of them exceed MaxLength once
    // escaped, and the id cannot be stored.
    QTest::newRow("too long once escaped") << QString(PairingKey::MaxLength / 3 + 1, QLatin1Char('A')) << QString();
}

void tst_Pairing::keyOfId()
{
    QFETCH(QString, id);
    QFETCH(QString, key);
    QCOMPARE(PairingKey::fromId(id), key);
    // toId must invert fromId; the check applies only to storable ids.
    if (!key.isEmpty())
        QCOMPARE(PairingKey::toId(key), id);
}

void tst_Pairing::foreignSegmentsNameNoId_data()
{
    // None of these segments is a form fromId produces, so toId must give a null id rather than
    // guess.
    QTest::addColumn<QString>("segment");
    QTest::newRow("empty") << QString();
    QTest::newRow("raw upper case") << QStringLiteral("Phone");
    QTest::newRow("escaped plain letter") << QStringLiteral("%61bc");
    QTest::newRow("lower-case hex digits") << QStringLiteral("t%e9");
    // fromId writes é as %E9, so the %u form of it is foreign.
    QTest::newRow("wide form of a Latin-1 character") << QStringLiteral("%u00E9");
    QTest::newRow("cut escape") << QStringLiteral("ab%4");
    QTest::newRow("cut wide escape") << QStringLiteral("%u20A");
    QTest::newRow("not hex") << QStringLiteral("%zz");
    QTest::newRow("raw Latin-1") << QString::fromLatin1("t\xe9");
    QTest::newRow("raw lone dot") << QStringLiteral(".");
}

void tst_Pairing::foreignSegmentsNameNoId()
{
    QFETCH(QString, segment);
    // isNull, not just isEmpty: the empty segment too must come back null.
    QVERIFY(PairingKey::toId(segment).isNull());
}

// On the registry "abc" and "ABC" are one name: keys must differ even once
// case is ignored.
void tst_Pairing::noTwoIdsShareAKeyEvenIgnoringCase()
{
    // The list mixes case variants, slash variants, escape look-alikes, and characters whose case
    // folding differs from plain ASCII.
    const QStringList ids { QStringLiteral("abc"), QStringLiteral("ABC"), QStringLiteral("Abc"),
                            QStringLiteral("abc/"), QStringLiteral("/abc"), QStringLiteral("//abc//"),
                            QStringLiteral("/"), QStringLiteral("//"), QStringLiteral("a/b"),
                            QStringLiteral("a%2Fb"), QStringLiteral("a%2fb"), QStringLiteral("%41"),
                            QString::fromLatin1("\xe9"), QString::fromLatin1("\xc9"), QStringLiteral("\u0130"),
                            QStringLiteral("i"), QStringLiteral("."), QStringLiteral("%2E") };
    QHash<QString, QString> idByFoldedKey;
    for (const QString &id : ids) {
        // Case folding stands in for a store that ignores case.
        const QString folded = PairingKey::fromId(id).toCaseFolded();
        QVERIFY2(!idByFoldedKey.contains(folded),
                 qPrintable(QStringLiteral("%1 and %2 share %3").arg(id, idByFoldedKey.value(folded), folded)));
        idByFoldedKey.insert(folded, id);
    }
}

void tst_Pairing::eachIdHasAPairingOfItsOwn_data()
{
    QTest::addColumn<QString>("paired");
    QTest::addColumn<QStringList>("notPaired");

    // These aliases differ from "abc" only by slashes or case, which a store could merge into one
    // name.
    const QStringList aliases { QStringLiteral("abc/"), QStringLiteral("/abc"), QStringLiteral("//abc//"),
                                QStringLiteral("ABC"), QStringLiteral("Abc") };
    QTest::newRow("abc") << QStringLiteral("abc") << aliases;
    QTest::newRow("ABC") << QStringLiteral("ABC") << QStringList { QStringLiteral("abc"), QStringLiteral("Abc") };
    QTest::newRow("slashes") << QStringLiteral("/")
                             << QStringList { QString(), QStringLiteral("//"), QStringLiteral("///") };
    // Pairing the empty id stores nothing, and the slash-only ids must not pick it up.
    QTest::newRow("empty id") << QString() << QStringList { QStringLiteral("/"), QStringLiteral("//") };
}

void tst_Pairing::eachIdHasAPairingOfItsOwn()
{
    QFETCH(QString, paired);
    QFETCH(QStringList, notPaired);

    setPaired(device(paired), true);
    // An empty id never reads as paired, even right after setPaired.
    QCOMPARE(isPaired(device(paired)), !paired.isEmpty());
    for (const QString &other : notPaired)
        QVERIFY2(!isPaired(device(other)), qPrintable(other));

    // Unpairing an alias leaves the pairing alone.
    for (const QString &other : notPaired)
        setPaired(device(other), false);
    QCOMPARE(isPaired(device(paired)), !paired.isEmpty());
    setPaired(device(paired), false);
    QVERIFY(!isPaired(device(paired)));
    // After every unpair the group must hold no keys, so unpairing leaves no stray entries.
    QCOMPARE(storedKeys(), QStringList());
}

void tst_Pairing::pairingIsReadBackAtTheNextStart_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("storable");
    QTest::newRow("slash inside") << QStringLiteral("a/b") << true;
    QTest::newRow("backslash") << QStringLiteral("a\\b") << true;
    QTest::newRow("upper case") << QStringLiteral("Phone") << true;
    QTest::newRow("Latin-1") << QString::fromLatin1("T\xe9l\xe9") << true;
    QTest::newRow("escape lookalike") << QStringLiteral("%41") << true;
    QTest::newRow("lone dot") << QStringLiteral(".") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("too long") << QString(PairingKey::MaxLength + 1, QLatin1Char('x')) << false;
}

void tst_Pairing::pairingIsReadBackAtTheNextStart()
{
    QFETCH(QString, id);
    QFETCH(bool, storable);

    // Pairing, then migrating and reading back through a fresh PairedDevices mimics a restart.
    setPaired(device(id, QStringLiteral("Name")), true);
    QCOMPARE(isPaired(device(id)), storable);
    PairedDevices::migrateStore();
    // Ids that cannot be stored leave nothing behind to read back.
    const QMap<QString, QString> expected = storable ? QMap<QString, QString> { { id, QStringLiteral("Name") } }
                                                     : QMap<QString, QString>();
    QCOMPARE(PairedDevices::readStore(), expected);
    QCOMPARE(PairedDevices().contains(id), storable);
}

void tst_Pairing::olderKeysAreMigrated_data()
{
    QTest::addColumn<QStringList>("stored");   // key=value as an older version wrote them
    QTest::addColumn<QStringList>("paired");   // id=name once migrated
    QTest::addColumn<QStringList>("keys");     // keys of the group once migrated

    QTest::newRow("plain ids stay")
            << QStringList { QStringLiteral("pairedDevices/abc=Phone") }
            << QStringList { QStringLiteral("abc=Phone") } << QStringList { QStringLiteral("abc") };
    // The raw key "Phone" is rewritten as %50hone because upper case is escaped; "x" needs no
    // change.
    QTest::newRow("raw upper case moves")
            << QStringList { QStringLiteral("pairedDevices/Phone=P"), QStringLiteral("pairedDevices/x=X") }
            << QStringList { QStringLiteral("Phone=P"), QStringLiteral("x=X") }
            << QStringList { QStringLiteral("%50hone"), QStringLiteral("x") };
    QTest::newRow("raw Latin-1 moves")
            << QStringList { QString::fromLatin1("pairedDevices/t\xe9=T") }
            << QStringList { QString::fromLatin1("t\xe9=T") } << QStringList { QStringLiteral("t%E9") };
    QTest::newRow("empty names are dropped")
            << QStringList { QStringLiteral("pairedDevices/Gone=") } << QStringList() << QStringList();
    // When a raw key and its escaped form both exist, the escaped entry's value wins and the raw
    // key disappears.
    QTest::newRow("today's key wins over a raw one")
            << QStringList { QStringLiteral("pairedDevices/Phone=Old"), QStringLiteral("pairedDevices/%50hone=New") }
            << QStringList { QStringLiteral("Phone=New") } << QStringList { QStringLiteral("%50hone") };
    QTest::newRow("single-device keys")
            << QStringList { QStringLiteral("pairedDeviceName=Phone"), QStringLiteral("pairedDeviceId=abc") }
            << QStringList { QStringLiteral("abc=Phone") } << QStringList { QStringLiteral("abc") };
    // The single-device id a/B becomes a%2F%42: slash and upper-case B are both escaped.
    QTest::newRow("single-device keys, id with a slash")
            << QStringList { QStringLiteral("pairedDeviceName=Phone"), QStringLiteral("pairedDeviceId=a/B") }
            << QStringList { QStringLiteral("a/B=Phone") } << QStringList { QStringLiteral("a%2F%42") };
    // A name without an id has no key to land under, so it is dropped along with the old key.
    QTest::newRow("single-device keys, name only")
            << QStringList { QStringLiteral("pairedDeviceName=Phone") } << QStringList() << QStringList();
}

void tst_Pairing::olderKeysAreMigrated()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, paired);
    QFETCH(QStringList, keys);
    {
        // The QSettings object in this block is destroyed before migrateStore runs, so its entries
        // are written to the store first.
        QSettings store;
        for (const QString &entry : stored) {
            // Only the first '=' splits key from value.
            const qsizetype equals = entry.indexOf(QLatin1Char('='));
            store.setValue(entry.left(equals), entry.mid(equals + 1));
        }
    }

    PairedDevices::migrateStore();

    QStringList read;
    const QMap<QString, QString> names = PairedDevices::readStore();
    // QMap iterates by sorted id, so the order of the expected list is fixed.
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        read << it.key() + QLatin1Char('=') + it.value();
    QCOMPARE(read, paired);
    QStringList actualKeys = storedKeys();
    // childKeys order is not relied on, so both key lists are sorted.
    actualKeys.sort();
    QCOMPARE(actualKeys, keys);
    QSettings store;
    QVERIFY(!store.contains(QStringLiteral("pairedDeviceName")));
    QVERIFY(!store.contains(QStringLiteral("pairedDeviceId")));
}

void tst_Pairing::lockOfAKilledWriter_data()
{
    QTest::addColumn<bool>("lockExists");
    QTest::addColumn<bool>("heldByALiveWriter");
    QTest::addColumn<bool>("removed");
    QTest::newRow("no lock") << false << false << false;
    QTest::newRow("empty lock, its writer killed") << true << false << true;
    QTest::newRow("lock of a live writer") << true << true << false;
}

// A writer killed between creating the settings lock and naming itself in
// it leaves an empty lock, which would hold up every write for 30 s; the
// receiver's start removes it, and only it.
void tst_Pairing::lockOfAKilledWriter()
{
    QFETCH(bool, lockExists);
    QFETCH(bool, heldByALiveWriter);
    QFETCH(bool, removed);
    // The lock file sits beside the settings file, with ".lock" appended.
    const QString file = QSettings().fileName();
    const QString lockPath = file + QStringLiteral(".lock");
    QLockFile liveWriter(lockPath);
    if (heldByALiveWriter) {
        // A live QLockFile holds the lock, so removeAbandoned must leave it.
        QVERIFY(liveWriter.tryLock(0));
    } else if (lockExists) {
        // An empty file stands for a writer killed before it wrote itself into the lock.
        QFile empty(lockPath);
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }

    QCOMPARE(SettingsFileLock::removeAbandoned(file), removed);
    // Afterwards the lock exists only if it was there and removeAbandoned kept it.
    QCOMPARE(QFile::exists(lockPath), lockExists && !removed);
    if (heldByALiveWriter)
        liveWriter.unlock();
    // The next write goes through and reads back.
    setPaired(device(QStringLiteral("phone")), true);
    QVERIFY(isPaired(device(QStringLiteral("phone"))));
    // The write must leave no lock behind.
    QVERIFY(!QFile::exists(lockPath));
}

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(tst_Pairing)
#include "tst_pairing.moc"

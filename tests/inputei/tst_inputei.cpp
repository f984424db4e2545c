// Input through the compositor's input server (libei), against the real
// libeis serving as mutter and KWin serve, behind a fake portal that hands
// out its socket: which devices take which records, in which order, what
// the keyboard's keymap types, the group it follows, a compositor that lags
// or goes away. Needs libei and libeis (Debian 13); skipped without them.

#include "eisserver.h"
#include "fakeremotedesktopportal.h"
#include "inputrecords.h"
#include "inputsystem_portal_linux.h"
#include "portalwarnings.h"
#include "isolatedsettings.h"
#include "layoutkeymap.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <xkbcommon/xkbcommon.h>

#include <set>

Q_DECLARE_METATYPE(std::vector<Input::Record>)

namespace {

using Batch = std::vector<Input::Record>;

QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList all;
    for (const char *text : texts)
        all << QString::fromLatin1(text);
    return all;
}

// The records of one character typed on the phone: its UTF-16 code units
// down, then up.
Batch typed(const QString &text)
{
    Batch batch;
    for (QChar unit : text) {
        batch.push_back(keyRecord(0, Input::KeyUnicode, unit.unicode()));
        batch.push_back(keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit.unicode()));
    }
    return batch;
}

// Keys and buttons pressed and not released, from the server's lines.
std::set<QString> stillHeld(const QStringList &events)
{
    std::set<QString> held;
    for (const QString &event : events) {
        const QStringList parts = event.split(QLatin1Char(' '));
        if (parts.size() != 3 || (parts[0] != QLatin1String("key") && parts[0] != QLatin1String("button")))
            continue;
        const QString what = parts[0] + QLatin1Char(' ') + parts[1];
        if (parts[2] == QLatin1String("1"))
            held.insert(what);
        else
            held.erase(what);
    }
    return held;
}


} // namespace

class tst_InputEi : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void recordsReachTheirDevicesInOrder();
    void typesThroughTheKeyboardsKeymap_data();
    void typesThroughTheKeyboardsKeymap();
    void followsANewKeymap_data();
    void followsANewKeymap();
    void floodIsBoundedAndKeepsReleases();
    void compositorGoingAwayEndsTheSession();
    void withoutSocketThePortalCallsStay();

private:
    // A session whose portal handed out the server's socket, devices
    // resumed when resume is set.
    bool start(const QByteArray &keymap, bool resume = true);

    std::unique_ptr<EisServer> server;
    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    std::shared_ptr<PortalInputSystem> system;
};

void tst_InputEi::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside a D-Bus session of its own");
    if (!EisServer::create(keymapText("us")))
        QSKIP("libeis is not installed here (Debian 13 has it)");
}

void tst_InputEi::cleanup()
{
    system.reset();
    portal.reset();
    server.reset();
    QSettings().clear();
}

bool tst_InputEi::start(const QByteArray &keymap, bool resume)
{
    server = EisServer::create(keymap);
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    portal->interfaceVersion = 2;
    portal->inputServer = [this] { return server->addClient(); };
    if (!server || !portal->publish())
        return false;
    system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
    if (!QTest::qWaitFor([&] { return portal->dialogOpen(); }))
        return false;
    portal->answerDialog(0);
    if (!QTest::qWaitFor([&] { return system->availability() == Input::Availability::Ready; })
        || !QTest::qWaitFor([&] { return server->clientConnected(); }))
        return false;
    if (!resume)
        return true;
    server->resumeDevices();
    return QTest::qWaitFor([&] { return server->devicesEmulating(); });
}

// Records sent before the compositor resumed its devices wait for them and
// for the round trip after, and then leave in order, each on the device of
// its kind: buttons and wheel with the relative pointer, keys on the
// keyboard (keysyms as the keymap's keys, scan codes as evdev codes).
void tst_InputEi::recordsReachTheirDevicesInOrder()
{
    QVERIFY(start(keymapText("us"), false));
    Batch batch { mouseRecord(Input::MouseMove, 3, -4),
                  mouseRecord(Input::MouseLeftDown),
                  mouseRecord(Input::MouseLeftUp),
                  mouseRecord(Input::MouseWheel, 0, 0, Input::WheelNotch),
                  mouseRecord(Input::MouseRightDown),
                  mouseRecord(Input::MouseRightUp),
                  mouseRecord(Input::MouseWheel, 0, 0, -2 * Input::WheelNotch),
                  keyRecord(0x26, 0),                                // up arrow
                  keyRecord(0x26, Input::KeyUp),
                  keyRecord(0, Input::KeyScanCode, 0x1C),             // Enter
                  keyRecord(0, Input::KeyScanCode | Input::KeyUp, 0x1C) };
    // Wheel steps that wait next to each other add up: a button between
    // keeps them apart here.
    QStringList expected = lines({ "motion 3 -4", "button 272 1", "button 272 0", "scroll 0 -120", "button 273 1",
                                   "button 273 0", "scroll 0 240", "key 103 1", "key 103 0", "key 28 1", "key 28 0" });
    for (int pair = 0; pair < 100; ++pair) {
        batch.push_back(mouseRecord(Input::MouseLeftDown));
        batch.push_back(mouseRecord(Input::MouseLeftUp));
        expected << QStringLiteral("button 272 1") << QStringLiteral("button 272 0");
    }
    system->sendInput(batch);
    // Nothing goes before the devices do.
    QTest::qWait(100);
    QCOMPARE(server->events(), QStringList());

    server->resumeDevices();
    QTRY_COMPARE(server->events(), expected);
    // One path per session: the portal's calls are not used.
    QCOMPARE(portal->notifications(), QStringList());
    QVERIFY(portal->calls().contains(QStringLiteral("ConnectToEIS")));
}

void tst_InputEi::typesThroughTheKeyboardsKeymap_data()
{
    QTest::addColumn<QByteArray>("layouts");
    QTest::addColumn<int>("group");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QStringList>("warnings");

    const QString hello = QStringLiteral("Hello World! 019 aZy");
    // Shift for capitals and '!', bare digits.
    QTest::newRow("us") << QByteArray("us") << 0 << false << hello << hello << QStringList();
    // Z and Y change places; '!' needs Shift on another key.
    QTest::newRow("de") << QByteArray("de") << 0 << false << hello << hello << QStringList();
    // Digits need Shift, '!' does not, a and z move.
    QTest::newRow("fr") << QByteArray("fr") << 0 << false << hello << hello << QStringList();
    // '@' and '€' are on AltGr.
    QTest::newRow("de AltGr") << QByteArray("de") << 0 << false << QStringLiteral("a@€b") << QStringLiteral("a@€b")
                              << QStringList();
    // The second layout is active: its keys, not the first's.
    QTest::newRow("us,de in de") << QByteArray("us,de") << 1 << false << QStringLiteral("yzY")
                                 << QStringLiteral("yzY") << QStringList();
    QTest::newRow("us,de in us") << QByteArray("us,de") << 0 << false << QStringLiteral("yzY")
                                 << QStringLiteral("yzY") << QStringList();
    // Caps Lock is locked on the compositor's keyboard, which says so: small
    // letters need Shift and capitals none; keys it does not act on (digits,
    // '!', AltGr's) stay as they were; fr's 'é', which it capitalises at
    // every level, goes with it lifted for the press.
    QTest::newRow("us, Caps Lock") << QByteArray("us") << 0 << true << hello << hello << QStringList();
    QTest::newRow("fr, Caps Lock") << QByteArray("fr") << 0 << true << hello + QStringLiteral("é€aZ")
                                   << hello + QStringLiteral("é€aZ") << QStringList();
    // 'é' is dead_acute and e, which this server does not combine (its
    // clients would): the e comes small.
    QTest::newRow("de AltGr, Caps Lock") << QByteArray("de") << 0 << true << QStringLiteral("a@€bé")
                                         << QStringLiteral("a@€be") << QStringList();
    QTest::newRow("us,de in de, Caps Lock") << QByteArray("us,de") << 1 << true << QStringLiteral("yzYäÄ")
                                            << QStringLiteral("yzYäÄ") << QStringList();
    // A character no key types is left out, and said once.
    QTest::newRow("outside the layout")
        << QByteArray("us") << 0 << false << QString::fromUtf8("aжbж") << QStringLiteral("ab")
        << QStringList { QString::fromUtf8("The keyboard layout cannot type 'ж' (U+0436), not even by dead keys or "
                                           "Compose; it is left out. Add a layout that has it to type it.") };
}

void tst_InputEi::typesThroughTheKeyboardsKeymap()
{
    QFETCH(QByteArray, layouts);
    QFETCH(int, group);
    QFETCH(bool, capsLock);
    QFETCH(QString, text);
    QFETCH(QString, result);
    QFETCH(QStringList, warnings);

    const QByteArray keymap = keymapText(layouts.constData());
    QVERIFY2(!keymap.isEmpty(), "xkb-data lacks the layout");
    // The group and the locks are told before the keyboard takes events,
    // as a compositor tells them with a new keyboard.
    QVERIFY(start(keymap, false));
    server->setGroup(group);
    server->setCapsLock(capsLock);
    server->resumeDevices();
    QTRY_VERIFY(server->devicesEmulating());

    PortalWarnings seen;
    PortalWarnings::all().clear();
    system->sendInput(typed(text));
    QTRY_COMPARE(server->typed(), result);
    QCOMPARE(stillHeld(server->events()), std::set<QString>());
    QCOMPARE(PortalWarnings::all(), warnings);
}

void tst_InputEi::followsANewKeymap_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("text");

    // y and z change places, '@' goes to AltGr.
    QTest::newRow("us to de") << QByteArray("us") << QByteArray("de") << QStringLiteral("zyZ@ 019 aZy");
    // Digits need Shift, a and q, z and w change places.
    QTest::newRow("de to fr") << QByteArray("de") << QByteArray("fr") << QStringLiteral("Hello World! 019 aZy");
}

// The compositor's keymap changes in the middle of a session (the user
// chose another layout): mutter withdraws the keyboard and adds one with
// the new keymap. Text after it goes by the new keymap's keys.
void tst_InputEi::followsANewKeymap()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, text);

    QVERIFY(start(keymapText(before.constData())));
    system->sendInput(typed(text));
    QTRY_COMPARE(server->typed(), text);

    QVERIFY(server->setKeymap(keymapText(after.constData())));
    QTRY_VERIFY(server->keyboardEmulating());
    server->clearEvents();
    system->sendInput(typed(text));
    QTRY_COMPARE(server->typed(), text);
    QCOMPARE(stillHeld(server->events()), std::set<QString>());
}

// A phone sends far faster than the compositor reads: what the compositor
// has not read stays bounded, moves add up meanwhile (none lost), and the
// press and release behind them arrive, in order, last.
void tst_InputEi::floodIsBoundedAndKeepsReleases()
{
    constexpr int Moves = 20000;
    QVERIFY(start(keymapText("us")));
    server->setReading(false);
    for (int i = 0; i < Moves; ++i)
        system->sendInput({ mouseRecord(Input::MouseMove, 1, 0) });
    system->sendInput({ mouseRecord(Input::MouseLeftDown), mouseRecord(Input::MouseLeftUp) });
    server->setReading(true);

    QTRY_VERIFY(server->events().endsWith(QStringLiteral("button 272 0")));
    const QStringList events = server->events();
    int moved = 0;
    int motions = 0;
    for (const QString &event : events) {
        if (event.startsWith(QLatin1String("motion "))) {
            moved += event.section(QLatin1Char(' '), 1, 1).toInt();
            ++motions;
        }
    }
    QCOMPARE(moved, Moves);
    QVERIFY2(motions < Moves, "moves that waited were not added up: the unread bytes were not bounded");
    QCOMPARE(events.mid(events.size() - 2), lines({ "button 272 1", "button 272 0" }));
    QVERIFY(server->clientConnected());
    QCOMPARE(system->availability(), Input::Availability::Ready);
}

// The compositor ends the connection (it restarted, or withdrew the
// devices): the session ends as when the portal closes it, and says so.
void tst_InputEi::compositorGoingAwayEndsTheSession()
{
    QVERIFY(start(keymapText("us")));
    QSignalSpy changed(portal.get(), &FakeRemoteDesktopPortal::handled);
    server->disconnectClients();
    QTRY_COMPARE(system->availability(), Input::Availability::Ended);
    QTRY_VERIFY(portal->calls().contains(QStringLiteral("Close")));
    // Input after the end goes nowhere, and nothing breaks.
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1) });
    QCOMPARE(portal->notifications(), QStringList());
}

// A portal of version 2 that cannot reach the compositor's input server
// leaves the session on its notify calls.
void tst_InputEi::withoutSocketThePortalCallsStay()
{
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    portal->interfaceVersion = 2;
    QVERIFY(portal->publish());
    system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
    QTRY_VERIFY(portal->dialogOpen());
    portal->answerDialog(0);
    QTRY_COMPARE(system->availability(), Input::Availability::Ready);
    QVERIFY(portal->calls().contains(QStringLiteral("ConnectToEIS")));
    system->sendInput({ mouseRecord(Input::MouseMove, 3, -4) });
    QTRY_COMPARE(portal->notifications(), QStringList { QStringLiteral("NotifyPointerMotion 3 -4") });
}

QTEST_GUILESS_MAIN(tst_InputEi)
#include "tst_inputei.moc"

// Input through the desktop portal, driven against a fake portal on a
// session bus of the test's own: the session's negotiation and its grant,
// the calls each record becomes, and a portal that says no or goes away.
// What a keymap lets the portal type is checked on layouts compiled by
// name, as the compositor compiles them.

#include "datagrambuilder.h"
#include "fakeremotedesktopportal.h"
#include "inputrecords.h"
#include "inputsystem_portal_linux.h"
#include "isolatedsettings.h"
#include "keymapreach_linux.h"
#include "keysymtables_linux.h"
#include "layoutkeymap.h"
#include "loopback.h"
#include "manualclock.h"
#include "portalbackends_linux.h"
#include "portalwarnings.h"
#include "receiver.h"
#include "remotedesktopsession_linux.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <memory>
#include <thread>

Q_DECLARE_METATYPE(std::vector<Input::Record>)
Q_DECLARE_METATYPE(Input::Availability)

namespace {

// milliseconds; as long as a person takes to read the dialog and answer
constexpr qint64 PersonThinks = 5000;

QStringList lines(std::initializer_list<const char *> texts)
{
    QStringList all;
    for (const char *text : texts)
        all << QString::fromLatin1(text);
    return all;
}

QString storedToken()
{
    return QSettings().value(RemoteDesktopSession::RestoreTokenKey).toString();
}

// The calls of the negotiation, without the input (nor the input server's
// socket, which a machine with libei asks for from version 2 on).
QStringList negotiation(const FakeRemoteDesktopPortal &portal)
{
    QStringList calls = portal.calls();
    calls.removeIf([](const QString &call) {
        return call.contains(QLatin1String("Notify")) || call == QLatin1String("ConnectToEIS");
    });
    return calls;
}

QStringList keysymNames(const std::vector<std::uint32_t> &keysyms)
{
    QStringList names;
    for (std::uint32_t keysym : keysyms) {
        char name[64];
        xkb_keysym_get_name(keysym, name, sizeof name);
        names << QString::fromLatin1(name);
    }
    return names;
}


// Waits in an event loop of its own, waking as the portal handles calls:
// QTRY's pauses between turns would cost each call a pause, and here one
// call follows another's answer.
bool waitForPortal(FakeRemoteDesktopPortal &portal, const std::function<bool()> &done)
{
    constexpr int Timeout = 60000; // milliseconds; a bound, far beyond a loaded machine's need
    if (done())
        return true;
    QEventLoop loop;
    QTimer::singleShot(Timeout, &loop, &QEventLoop::quit);
    QObject::connect(&portal, &FakeRemoteDesktopPortal::handled, &loop, [&] {
        if (done())
            loop.quit();
    });
    loop.exec();
    return done();
}

} // namespace

class tst_InputPortal : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void records_data();
    void records();
    void wheelPerDesktop_data();
    void wheelPerDesktop();
    void orderKeptUnderLoad();
    void keymapReach_data();
    void keymapReach();
    void keyStrokeUnderCapsLock_data();
    void keyStrokeUnderCapsLock();
    void charactersTheLayoutLacks();
    void grantKeptOnlyFromVersion2_data();
    void grantKeptOnlyFromVersion2();
    void refusals_data();
    void refusals();
    void quickRefusalsAskAgain_data();
    void quickRefusalsAskAgain();
    void declinedReceiverStillRunsAndPairs();
    void backEndNames_data();
    void backEndNames();
    void sessionEnds_data();
    void sessionEnds();
    void noPortal();
    void twoThreadsKeepBatchesWhole();
    void hostileFloodStaysBounded();

private:
    // A system whose session the portal has granted.
    std::shared_ptr<PortalInputSystem> grantedSystem();

    std::unique_ptr<FakeRemoteDesktopPortal> portal;
    // Times the portal's answers where it matters how soon they come.
    std::shared_ptr<ManualClock> clock;
};

void tst_InputPortal::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside a D-Bus session of its own");
    // The fake's back end describes itself as the real ones do, in the
    // test's own data folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/xdg-desktop-portal/portals");
    QVERIFY(QDir().mkpath(folder));
    QFile description(folder + QStringLiteral("/fake.portal"));
    QVERIFY(description.open(QIODevice::WriteOnly | QIODevice::Truncate));
    description.write("[portal]\nDBusName=" + FakeRemoteDesktopPortal::BackEndName.toUtf8()
                      + "\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop;\nUseIn=fake\n");
}

void tst_InputPortal::init()
{
    QSettings().clear();
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    QVERIFY(portal->publish());
    clock = std::make_shared<ManualClock>();
}

void tst_InputPortal::cleanup()
{
    portal.reset();
}

// The user approves when the dialog comes; a kept grant needs none.
std::shared_ptr<PortalInputSystem> tst_InputPortal::grantedSystem()
{
    auto system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
    if (!QTest::qWaitFor([&] { return portal->dialogOpen() || system->availability() != Input::Availability::Waiting; }))
        return nullptr;
    portal->answerDialog(0);
    if (!QTest::qWaitFor([&] { return system->availability() != Input::Availability::Waiting; })
        || system->availability() != Input::Availability::Ready)
        return nullptr;
    return system;
}

void tst_InputPortal::records_data()
{
    using Batch = std::vector<Input::Record>;
    QTest::addColumn<Batch>("batch");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("move") << Batch { mouseRecord(Input::MouseMove, 3, -4) }
                          << lines({ "NotifyPointerMotion 3 -4" });
    QTest::newRow("left click")
        << Batch { mouseRecord(Input::MouseLeftDown), mouseRecord(Input::MouseLeftUp) }
        << lines({ "NotifyPointerButton 272 1", "NotifyPointerButton 272 0" });
    QTest::newRow("right click")
        << Batch { mouseRecord(Input::MouseRightDown), mouseRecord(Input::MouseRightUp) }
        << lines({ "NotifyPointerButton 273 1", "NotifyPointerButton 273 0" });
    // Positive wheel units turn the wheel away from the user: scrolling up.
    QTest::newRow("wheel one notch away") << Batch { mouseRecord(Input::MouseWheel, 0, 0, 120) }
                                          << lines({ "NotifyPointerAxisDiscrete 0 -1" });
    QTest::newRow("wheel three notches towards") << Batch { mouseRecord(Input::MouseWheel, 0, 0, -360) }
                                                 << lines({ "NotifyPointerAxisDiscrete 0 3" });
    QTest::newRow("half notches join")
        << Batch { mouseRecord(Input::MouseWheel, 0, 0, -60), mouseRecord(Input::MouseWheel, 0, 0, -60),
                   mouseRecord(Input::MouseWheel, 0, 0, -60) }
        << lines({ "NotifyPointerAxisDiscrete 0 1" });
    // The two notches of one batch leave as one call.
    QTest::newRow("remainder of a notch kept")
        << Batch { mouseRecord(Input::MouseWheel, 0, 0, 180), mouseRecord(Input::MouseWheel, 0, 0, 60) }
        << lines({ "NotifyPointerAxisDiscrete 0 -2" });
    QTest::newRow("letter key") << Batch { keyRecord(0x41, 0), keyRecord(0x41, Input::KeyUp) }
                                << lines({ "NotifyKeyboardKeysym 0x61 1", "NotifyKeyboardKeysym 0x61 0" });
    QTest::newRow("shift") << Batch { keyRecord(0x10, 0) } << lines({ "NotifyKeyboardKeysym 0xffe1 1" });
    QTest::newRow("volume up") << Batch { keyRecord(0xAF, 0), keyRecord(0xAF, Input::KeyUp) }
                               << lines({ "NotifyKeyboardKeysym 0x1008ff13 1",
                                                "NotifyKeyboardKeysym 0x1008ff13 0" });
    QTest::newRow("unmapped virtual key") << Batch { keyRecord(0x07, 0) } << QStringList();
    QTest::newRow("Latin-1 character")
        << Batch { keyRecord(0, Input::KeyUnicode, 0xE9), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xE9) }
        << lines({ "NotifyKeyboardKeysym 0xe9 1", "NotifyKeyboardKeysym 0xe9 0" });
    QTest::newRow("character beyond Latin-1")
        << Batch { keyRecord(0, Input::KeyUnicode, 0x20AC), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0x20AC) }
        << lines({ "NotifyKeyboardKeysym 0x10020ac 1", "NotifyKeyboardKeysym 0x10020ac 0" });
    QTest::newRow("surrogate pair")
        << Batch { keyRecord(0, Input::KeyUnicode, 0xD83D), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xD83D),
                   keyRecord(0, Input::KeyUnicode, 0xDE00), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xDE00) }
        << lines({ "NotifyKeyboardKeysym 0x101f600 1", "NotifyKeyboardKeysym 0x101f600 0" });
    QTest::newRow("lone low surrogate")
        << Batch { keyRecord(0, Input::KeyUnicode, 0xDE00), keyRecord(0, Input::KeyUnicode | Input::KeyUp, 0xDE00) }
        << QStringList();
    QTest::newRow("scan code Enter")
        << Batch { keyRecord(0, Input::KeyScanCode, 0x1C), keyRecord(0, Input::KeyScanCode | Input::KeyUp, 0x1C) }
        << lines({ "NotifyKeyboardKeycode 28 1", "NotifyKeyboardKeycode 28 0" });
    QTest::newRow("extended scan code keypad Enter")
        << Batch { keyRecord(0, Input::KeyScanCode | Input::KeyExtendedKey, 0x1C) }
        << lines({ "NotifyKeyboardKeycode 96 1" });
    QTest::newRow("scan code of no key") << Batch { keyRecord(0, Input::KeyScanCode, 0x7F) } << QStringList();
}

// Each batch is followed by a move, so that a batch that sends nothing is
// told from one whose calls have not arrived yet.
void tst_InputPortal::records()
{
    QFETCH(std::vector<Input::Record>, batch);
    QFETCH(QStringList, calls);

    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    system->sendInput(batch);
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1) });
    calls << QStringLiteral("NotifyPointerMotion 1 1");
    QTRY_COMPARE(portal->notifications(), calls);
    QCOMPARE(portal->calls().size(), portal->notifications().size() + 3); // nothing outside the session
}

void tst_InputPortal::wheelPerDesktop_data()
{
    QTest::addColumn<QString>("desktop"); // XDG_CURRENT_DESKTOP
    QTest::addColumn<int>("wheel");       // wheel units
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("GNOME: one step a notch") << "GNOME" << -120 << lines({ "NotifyPointerAxisDiscrete 0 1" });
    QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << 240 << lines({ "NotifyPointerAxisDiscrete 0 -2" });
    QTest::newRow("no desktop named") << "" << -120 << lines({ "NotifyPointerAxisDiscrete 0 1" });
    // KWin's wheels scroll 15 a notch; KDE's back end would make a step 1,
    // and turns the sign of a smooth value: negative scrolls down.
    QTest::newRow("KDE: a notch's worth, smooth") << "KDE" << -120 << lines({ "NotifyPointerAxis 0 -15" });
    QTest::newRow("KDE: three notches away") << "KDE" << 360 << lines({ "NotifyPointerAxis 0 45" });
    QTest::newRow("KDE among others") << "X-Custom:KDE" << -120 << lines({ "NotifyPointerAxis 0 -15" });
    QTest::newRow("KDE: half a notch waits") << "KDE" << -60 << QStringList();
}

void tst_InputPortal::wheelPerDesktop()
{
    QFETCH(QString, desktop);
    QFETCH(int, wheel);
    QFETCH(QStringList, calls);

    const QByteArray before = qgetenv("XDG_CURRENT_DESKTOP");
    const auto restore = qScopeGuard([&] { qputenv("XDG_CURRENT_DESKTOP", before); });
    qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    system->sendInput({ mouseRecord(Input::MouseWheel, 0, 0, wheel) });
    // A move after it shows that everything before has been handled.
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1) });
    QVERIFY(waitForPortal(*portal, [&] { return portal->notifications().size() > calls.size(); }));
    QCOMPARE(portal->notifications(), calls + lines({ "NotifyPointerMotion 1 1" }));
}

// The portal answers each notify call on a thread of its own: calls sent
// without waiting come out scrambled, a release before its press. Typing,
// clicks, moves and the wheel sent one record at a time, as fast as they
// come, must arrive in order, with no motion or wheel step lost.
void tst_InputPortal::orderKeptUnderLoad()
{
    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);

    QStringList expected; // presses and releases, in order
    int motion = 0;
    int wheel = 0;
    for (int i = 0; i < 200; ++i) {
        const ushort letter = ushort('a' + i % 26);
        system->sendInput({ keyRecord(0, Input::KeyUnicode, letter) });
        system->sendInput({ keyRecord(0, Input::KeyUnicode | Input::KeyUp, letter) });
        expected << QStringLiteral("NotifyKeyboardKeysym 0x%1 1").arg(letter, 0, 16)
                 << QStringLiteral("NotifyKeyboardKeysym 0x%1 0").arg(letter, 0, 16);
        if (i % 2 == 0) {
            const std::uint32_t down = i % 4 == 0 ? Input::MouseLeftDown : Input::MouseRightDown;
            const std::uint32_t up = i % 4 == 0 ? Input::MouseLeftUp : Input::MouseRightUp;
            const int button = i % 4 == 0 ? 272 : 273;
            system->sendInput({ mouseRecord(Input::MouseMove, 2, -1) });
            system->sendInput({ mouseRecord(down) });
            system->sendInput({ mouseRecord(Input::MouseWheel, 0, 0, -120) });
            system->sendInput({ mouseRecord(up) });
            motion += 2;
            wheel += 1;
            expected << QStringLiteral("NotifyPointerButton %1 1").arg(button)
                     << QStringLiteral("NotifyPointerButton %1 0").arg(button);
        }
    }
    system->sendInput({ keyRecord(0x0D, 0), keyRecord(0x0D, Input::KeyUp) });
    expected << QStringLiteral("NotifyKeyboardKeysym 0xff0d 1") << QStringLiteral("NotifyKeyboardKeysym 0xff0d 0");

    const auto keysAndButtonsArrived = [&] {
        const QStringList calls = portal->notifications();
        return calls.filter(QStringLiteral("Keysym")).size() + calls.filter(QStringLiteral("Button")).size()
            >= expected.size();
    };
    QVERIFY(waitForPortal(*portal, keysAndButtonsArrived));
    QCOMPARE(portal->unhandledCalls(), 0);
    QStringList keysAndButtons;
    int motionSum = 0;
    int motionSumY = 0;
    int wheelSum = 0;
    for (const QString &call : portal->notifications()) {
        const QStringList parts = call.split(QLatin1Char(' '));
        if (parts.first() == QLatin1String("NotifyPointerMotion")) {
            motionSum += parts.value(1).toInt();
            motionSumY += parts.value(2).toInt();
        } else if (parts.first() == QLatin1String("NotifyPointerAxisDiscrete")) {
            wheelSum += parts.value(2).toInt();
        } else {
            keysAndButtons << call;
        }
    }
    QCOMPARE(keysAndButtons, expected);
    QCOMPARE(motionSum, motion);
    QCOMPARE(motionSumY, -motion / 2);
    QCOMPARE(wheelSum, wheel);
    QCOMPARE(portal->calls().filter(QStringLiteral("outside")), QStringList());
}

void tst_InputPortal::keymapReach_data()
{
    QTest::addColumn<QByteArray>("keymap");
    QTest::addColumn<int>("group");
    QTest::addColumn<uint>("character");
    QTest::addColumn<QStringList>("keysyms"); // empty: cannot be typed

    const QByteArray us = keymapText("us");
    const QByteArray de = keymapText("de");
    const QByteArray fr = keymapText("fr");
    const QByteArray international = keymapText("us", "intl");
    const QByteArray compose = keymapText("us", "", "compose:ralt");
    const QByteArray usAndGerman = keymapText("us,de");
    const auto names = [](std::initializer_list<const char *> texts) { return lines(texts); };

    QTest::newRow("us: a letter") << us << 0 << 0x61u << names({ "a" });
    QTest::newRow("us: a capital, on the shifted level") << us << 0 << 0x41u << names({ "A" });
    QTest::newRow("us: Enter") << us << 0 << 0x0Du << names({ "Return" });
    QTest::newRow("us: no e acute") << us << 0 << 0xE9u << QStringList();
    QTest::newRow("us: no n tilde") << us << 0 << 0xF1u << QStringList();
    // The table's symbol for the euro is not the keymap's, which has it on
    // a key of its own: the keymap's goes.
    QTest::newRow("us: euro by the keymap's own symbol") << us << 0 << 0x20ACu << names({ "EuroSign" });
    QTest::newRow("de: a umlaut, its own key") << de << 0 << 0xE4u << names({ "adiaeresis" });
    QTest::newRow("de: e acute by dead key") << de << 0 << 0xE9u << names({ "dead_acute", "e" });
    QTest::newRow("de: E circumflex by dead key") << de << 0 << 0xCAu << names({ "dead_circumflex", "E" });
    // The compositor presses the key bare at a level beyond AltGr's: '1'.
    QTest::newRow("de: inverted exclamation, on the fourth level only") << de << 0 << 0xA1u << QStringList();
    QTest::newRow("fr: e acute, its own key") << fr << 0 << 0xE9u << names({ "eacute" });
    QTest::newRow("fr: e circumflex by dead key") << fr << 0 << 0xEAu << names({ "dead_circumflex", "e" });
    QTest::newRow("us intl: a tilde by dead key") << international << 0 << 0xE3u << names({ "dead_tilde", "a" });
    QTest::newRow("us compose: e acute") << compose << 0 << 0xE9u << names({ "Multi_key", "apostrophe", "e" });
    QTest::newRow("us compose: n tilde") << compose << 0 << 0xF1u << names({ "Multi_key", "n", "asciitilde" });
    QTest::newRow("us compose: a kana has no sequence") << compose << 0 << 0x3042u << QStringList();
    // The compositor looks in the active group only.
    QTest::newRow("us,de in us: no a umlaut") << usAndGerman << 0 << 0xE4u << QStringList();
    QTest::newRow("us,de in de: a umlaut") << usAndGerman << 1 << 0xE4u << names({ "adiaeresis" });
    QTest::newRow("us,de in de: Enter, a key of one group") << usAndGerman << 1 << 0x0Du << names({ "Return" });
    QTest::newRow("us,de in de: e acute by dead key") << usAndGerman << 1 << 0xE9u << names({ "dead_acute", "e" });
    // Unknown group: a key any group has may be the compositor's; what none
    // has is composed in the first group, or not typed.
    QTest::newRow("us,de in either: a umlaut") << usAndGerman << -1 << 0xE4u << names({ "adiaeresis" });
    QTest::newRow("us,de in either: e acute") << usAndGerman << -1 << 0xE9u << QStringList();
    QTest::newRow("not a keymap") << QByteArray("xkb_keymap {") << 0 << 0x61u << QStringList();
}

void tst_InputPortal::keymapReach()
{
    QFETCH(QByteArray, keymap);
    QFETCH(int, group);
    QFETCH(uint, character);
    QFETCH(QStringList, keysyms);

    const KeymapReach reach(keymap, "C");
    QCOMPARE(reach.isValid(), keymap.size() > 100);
    QCOMPARE(keysymNames(reach.keysyms(character, KeysymTables::codePointKeysym(character), group)), keysyms);
}

void tst_InputPortal::keyStrokeUnderCapsLock_data()
{
    QTest::addColumn<QByteArray>("keymap");
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QStringList>("around"); // what goes around the key

    const QByteArray us = keymapText("us");
    const QByteArray fr = keymapText("fr");
    const auto row = [&](const char *name, const QByteArray &keymap, uint keysym, bool capsLock,
                         std::initializer_list<const char *> around) {
        QTest::newRow(name) << keymap << keysym << capsLock << lines(around);
    };
    row("us: a", us, XKB_KEY_a, false, {});
    row("us: A", us, XKB_KEY_A, false, { "Shift" });
    row("us: a under Caps Lock", us, XKB_KEY_a, true, { "Shift" });
    row("us: A under Caps Lock", us, XKB_KEY_A, true, {});
    // Caps Lock leaves digits and punctuation alone.
    row("us: 1 under Caps Lock", us, XKB_KEY_1, true, {});
    row("us: ! under Caps Lock", us, XKB_KEY_exclam, true, { "Shift" });
    row("de: @ under Caps Lock", keymapText("de"), XKB_KEY_at, true, { "AltGr" });
    row("de: z under Caps Lock", keymapText("de"), XKB_KEY_z, true, { "Shift" });
    // The key types 'É' at every level under Caps Lock: the lock is lifted
    // for the press, where a key lifts it.
    row("fr: e acute under Caps Lock", fr, XKB_KEY_eacute, true, { "Caps Lock" });
    row("fr: 2 under Caps Lock", fr, XKB_KEY_2, true, { "Shift" });
    row("fr without a Caps Lock key: e acute under Caps Lock", keymapText("fr", "", "caps:none"), XKB_KEY_eacute,
        true, {});
}

// The key is the one found without locks; what is held or tapped around it
// follows the locks, as the compositor's state and its clients apply them.
void tst_InputPortal::keyStrokeUnderCapsLock()
{
    QFETCH(QByteArray, keymap);
    QFETCH(uint, keysym);
    QFETCH(bool, capsLock);
    QFETCH(QStringList, around);

    constexpr std::uint32_t LockMask = 1u << 1; // Lock is XKB's second modifier in every keymap
    const KeymapReach reach(keymap, "C");
    const KeymapReach::KeyStroke plain = reach.keyStroke(keysym, 0);
    const KeymapReach::KeyStroke stroke = reach.keyStroke(keysym, 0, capsLock ? LockMask : 0);
    QVERIFY(plain.isValid());
    QCOMPARE(stroke.keycode, plain.keycode);
    QStringList held;
    if (stroke.capsLockKeycode)
        held << QStringLiteral("Caps Lock");
    if (stroke.shiftKeycode)
        held << QStringLiteral("Shift");
    if (stroke.altGrKeycode)
        held << QStringLiteral("AltGr");
    QCOMPARE(held, around);
}

// With the compositor's keymap known, a character its layout reaches only
// by Compose goes as that sequence, each key down and up, and one it cannot
// reach at all goes nowhere: the log names it once, and the text after it
// still arrives in order.
void tst_InputPortal::charactersTheLayoutLacks()
{
    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    system->setKeymap(keymapText("us", "", "compose:ralt"));

    const auto character = [](ushort unit) {
        return std::vector<Input::Record> { keyRecord(0, Input::KeyUnicode, unit),
                                            keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit) };
    };
    PortalWarnings::all().clear();
    const PortalWarnings warnings;
    for (ushort unit : { ushort(0x61), ushort(0xE9), ushort(0x3042), ushort(0x62), ushort(0x3042), ushort(0x63) })
        system->sendInput(character(unit));
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1) });

    QTRY_COMPARE(portal->notifications(),
                 lines({ "NotifyKeyboardKeysym 0x61 1", "NotifyKeyboardKeysym 0x61 0",
                         "NotifyKeyboardKeysym 0xff20 1", "NotifyKeyboardKeysym 0xff20 0",
                         "NotifyKeyboardKeysym 0x27 1", "NotifyKeyboardKeysym 0x27 0",
                         "NotifyKeyboardKeysym 0x65 1", "NotifyKeyboardKeysym 0x65 0",
                         "NotifyKeyboardKeysym 0x62 1", "NotifyKeyboardKeysym 0x62 0",
                         "NotifyKeyboardKeysym 0x63 1", "NotifyKeyboardKeysym 0x63 0",
                         "NotifyPointerMotion 1 1" }));
    QCOMPARE(PortalWarnings::all().size(), 1);
    QVERIFY2(PortalWarnings::all().constFirst().contains(QStringLiteral("U+3042")),
             qPrintable(PortalWarnings::all().constFirst()));

    // A phone that sends every character there is fills no log: a bounded
    // number are named, then one line says no more will be.
    for (ushort unit = 0x4E00; unit < 0x4E00 + 500; ++unit)
        system->sendInput(character(unit));
    QVERIFY2(PortalWarnings::all().size() < 100, qPrintable(QString::number(PortalWarnings::all().size())));
    QVERIFY2(PortalWarnings::all().constLast().contains(QStringLiteral("no more")),
             qPrintable(PortalWarnings::all().constLast()));
    // None of them reached the portal: the move after them comes next.
    system->sendInput({ mouseRecord(Input::MouseMove, 2, 2) });
    QTRY_COMPARE(portal->notifications().size(), 14);
    QCOMPARE(portal->notifications().constLast(), QStringLiteral("NotifyPointerMotion 2 2"));
}

void tst_InputPortal::grantKeptOnlyFromVersion2_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<QStringList>("selects");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QString>("storedAfter");

    // The real portal hands the same token back on restore.
    QTest::newRow("version 2: asked once, token kept and offered back")
        << 2u
        << QStringList { QStringLiteral("SelectDevices types=3 persist=2 token="),
                         QStringLiteral("SelectDevices types=3 persist=2 token=grant-1") }
        << 1 << "grant-1";
    // Version 1 ignores both options without a word and never hands out a
    // token: nothing is offered, and a token kept from a portal that had
    // them stays for when it comes back.
    QTest::newRow("version 1: asked every time, stored token untouched")
        << 1u
        << QStringList { QStringLiteral("SelectDevices types=3 persist=0 token="),
                         QStringLiteral("SelectDevices types=3 persist=0 token=") }
        << 2 << "from-a-newer-portal";
}

void tst_InputPortal::grantKeptOnlyFromVersion2()
{
    QFETCH(uint, version);
    QFETCH(QStringList, selects);
    QFETCH(int, dialogs);
    QFETCH(QString, storedAfter);

    portal->interfaceVersion = version;
    if (version < 2)
        QSettings().setValue(RemoteDesktopSession::RestoreTokenKey, QStringLiteral("from-a-newer-portal"));
    int asked = 0;
    for (int start = 0; start < 2; ++start) {
        auto system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
        QVERIFY(QTest::qWaitFor([&] { return portal->dialogOpen() || system->availability() != Input::Availability::Waiting; }));
        if (portal->dialogOpen()) {
            ++asked;
            portal->answerDialog(0);
        }
        QTRY_COMPARE(system->availability(), Input::Availability::Ready);
    }
    QCOMPARE(asked, dialogs);
    QCOMPARE(negotiation(*portal).filter(QStringLiteral("SelectDevices")), selects);
    QCOMPARE(storedToken(), storedAfter);
}

void tst_InputPortal::refusals_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("refused");
    QTest::addColumn<uint>("answer"); // to the dialog
    QTest::addColumn<Input::Availability>("availability");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("storedAfter");

    const QString create = QStringLiteral("CreateSession");
    const QString selectFresh = QStringLiteral("SelectDevices types=3 persist=2 token=");
    const QString selectOld = QStringLiteral("SelectDevices types=3 persist=2 token=old");
    const QString start = QStringLiteral("Start");
    const QString close = QStringLiteral("Close");

    QTest::newRow("refused token: asked again without it")
        << "old" << "old" << 0u << Input::Availability::Ready
        << QStringList { create, selectOld, close, create, selectFresh, start } << "grant-1";
    // After a Cancel the portal closes the session itself.
    QTest::newRow("refused token, then the user says no: asked once only")
        << "old" << "old" << 1u << Input::Availability::Declined
        << QStringList { create, selectOld, close, create, selectFresh, start } << "";
    QTest::newRow("user cancels")
        << "" << "" << 1u << Input::Availability::Declined
        << QStringList { create, selectFresh, start } << "";
    QTest::newRow("user cancels despite a token: not asked again, token dropped")
        << "old" << "" << 1u << Input::Availability::Declined
        << QStringList { create, selectOld, start } << "";
    QTest::newRow("portal fails without a token: not retried")
        << "" << "" << 2u << Input::Availability::Declined
        << QStringList { create, selectFresh, start, close } << "";
}

void tst_InputPortal::refusals()
{
    QFETCH(QString, stored);
    QFETCH(QString, refused);
    QFETCH(uint, answer);
    QFETCH(Input::Availability, availability);
    QFETCH(QStringList, calls);
    QFETCH(QString, storedAfter);

    if (!stored.isEmpty())
        QSettings().setValue(RemoteDesktopSession::RestoreTokenKey, stored);
    portal->interfaceVersion = 2;
    portal->refusedToken = refused;

    PortalInputSystem system(QDBusConnection::sessionBus(), clock);
    int told = 0;
    system.setAvailabilityListener([&told] { ++told; });
    QTRY_VERIFY(portal->dialogOpen());
    QCOMPARE(system.availability(), Input::Availability::Waiting);
    clock->advance(PersonThinks);
    portal->answerDialog(answer);
    QTRY_VERIFY(system.availability() != Input::Availability::Waiting);
    QCOMPARE(system.availability(), availability);
    QVERIFY(told > 0);
    QTRY_COMPARE(negotiation(*portal), calls);
    QCOMPARE(storedToken(), storedAfter);
}

void tst_InputPortal::quickRefusalsAskAgain_data()
{
    QTest::addColumn<QList<int>>("answerAfter"); // milliseconds after Start, one per dialog
    QTest::addColumn<QList<uint>>("answers");
    QTest::addColumn<QList<int>>("askedAgainAfter"); // milliseconds, one per quick refusal
    QTest::addColumn<Input::Availability>("availability");
    QTest::addColumn<bool>("toldOnce"); // the log says the portal kept refusing at once

    const QList<int> growing { 500, 1000, 2000, 4000 };
    // A back end that starts along with the receiver, at login, refuses
    // while it has no screen, and grants a second later.
    QTest::newRow("refused at once, granted when asked again")
        << QList<int> { 0, 5000 } << QList<uint> { 2, 0 } << QList<int> { 500 } << Input::Availability::Ready
        << false;
    QTest::newRow("refused at once for good: five tries, then not allowed")
        << QList<int>(5, 0) << QList<uint>(5, 2) << growing << Input::Availability::Declined << true;
    QTest::newRow("a dialog that cannot show: cancelled at once, five tries")
        << QList<int>(5, 20) << QList<uint>(5, 1) << growing << Input::Availability::Declined << true;
    QTest::newRow("999 ms is still the portal's, 1000 ms a person's")
        << QList<int> { 999, 1000 } << QList<uint> { 2, 1 } << QList<int> { 500 } << Input::Availability::Declined
        << false;
    QTest::newRow("a person's no after a second stands")
        << QList<int> { 1000 } << QList<uint> { 1 } << QList<int>() << Input::Availability::Declined << false;
}

// Each quick refusal closes the session and asks again after a wait that
// doubles, not a millisecond sooner; the tries are bounded, so a portal that
// always refuses at once costs a few calls and not a stream of them.
void tst_InputPortal::quickRefusalsAskAgain()
{
    QFETCH(QList<int>, answerAfter);
    QFETCH(QList<uint>, answers);
    QFETCH(QList<int>, askedAgainAfter);
    QFETCH(Input::Availability, availability);
    QFETCH(bool, toldOnce);

    const auto count = [this](const QString &call) { return int(portal->calls().count(call)); };
    const PortalWarnings warnings;
    PortalWarnings::all().clear();
    PortalWarnings::notes().clear();
    const auto askingAgain = [] { return PortalWarnings::notes().filter(QStringLiteral("Asking again")); };
    PortalInputSystem system(QDBusConnection::sessionBus(), clock);
    for (int i = 0; i < answers.size(); ++i) {
        QTRY_VERIFY(portal->dialogOpen());
        clock->advance(answerAfter.at(i));
        portal->answerDialog(answers.at(i));
        if (i >= askedAgainAfter.size())
            continue;
        // Said in the log, with the portal's answer, as the wait begins.
        QTRY_COMPARE(askingAgain().size(), i + 1);
        QVERIFY2(askingAgain().constLast().contains(QStringLiteral("answer %1").arg(answers.at(i)))
                     && askingAgain().constLast().contains(QStringLiteral("in %1 ms").arg(askedAgainAfter.at(i))),
                 qPrintable(askingAgain().constLast()));
        // The session is closed first; a cancelled one the portal closed itself.
        if (answers.at(i) != 1)
            QCOMPARE(count(QStringLiteral("Close")), i + 1);
        QCOMPARE(system.availability(), Input::Availability::Waiting);
        clock->advance(askedAgainAfter.at(i) - 1);
        QCoreApplication::processEvents(); // where a due timer would fire
        QCOMPARE(count(QStringLiteral("CreateSession")), i + 1);
        clock->advance(1);
        QTRY_COMPARE(count(QStringLiteral("CreateSession")), i + 2);
    }
    QTRY_COMPARE(system.availability(), availability);
    QCOMPARE(count(QStringLiteral("CreateSession")), answers.size());
    // Nothing more is asked, however long the receiver runs.
    clock->advance(600000);
    QCoreApplication::processEvents();
    QCOMPARE(count(QStringLiteral("CreateSession")), answers.size());
    QCOMPARE(PortalWarnings::all().filter(QStringLiteral("each at once")).size(), toldOnce ? 1 : 0);
    if (toldOnce)
        QVERIFY2(PortalWarnings::all().filter(QStringLiteral("each at once")).constFirst()
                     .contains(QStringLiteral("answer %1").arg(answers.constLast())),
                 qPrintable(PortalWarnings::all().join(QLatin1Char('\n'))));
}

// A user who says no still has a receiver: phones pair and are answered,
// their commands inject nothing, and the window learns why.
void tst_InputPortal::declinedReceiverStillRunsAndPairs()
{
    Receiver::Device device;
    device.id = QStringLiteral("phone");
    device.name = QStringLiteral("Phone");
    setPaired(device, true);

    auto system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus(), clock);
    const quint16 port = freeUdpPort();
    Receiver receiver(port, system, nullptr);
    QSignalSpy told(&receiver, &Receiver::inputAvailabilityChanged);
    receiver.start();
    QTRY_VERIFY(portal->dialogOpen());
    clock->advance(PersonThinks);
    portal->answerDialog(1);
    QTRY_COMPARE(receiver.inputAvailability(), Input::Availability::Declined);
    QVERIFY(!told.isEmpty());

    DeviceOptions options;
    options.name = "Phone";
    options.id = "phone";
    options.softwareVersion = 0x12;
    // One datagram: the left button goes down, and the pointer drags.
    const QByteArray drag
        = DatagramBuilder(options).build({ { DeviceAction::Button, 0, 1 }, { DeviceAction::Move, 5, 5 } }).constFirst();

    QUdpSocket phone;
    QVERIFY(phone.bind(QHostAddress::LocalHost, 0));
    phone.writeDatagram(drag, QHostAddress::LocalHost, port);
    // The pairing confirmation says the receiver took the datagram in.
    QTRY_VERIFY(phone.hasPendingDatagrams());
    QTRY_VERIFY(receiver.deviceList().value(QStringLiteral("phone")).online);
    QCOMPARE(portal->notifications(), QStringList());
}

void tst_InputPortal::backEndNames_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("name");

    QTest::newRow("remote desktop among others")
        << QByteArray("[portal]\nDBusName=org.example.a\n"
                      "Interfaces=org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.RemoteDesktop;\n"
                      "UseIn=gnome\n")
        << "org.example.a";
    QTest::newRow("no remote desktop")
        << QByteArray("[portal]\nDBusName=org.example.b\nInterfaces=org.freedesktop.impl.portal.FileChooser;\n")
        << "";
    QTest::newRow("a prefix of the interface is not it")
        << QByteArray("[portal]\nDBusName=org.example.c\nInterfaces=org.freedesktop.impl.portal.Remote\n") << "";
    QTest::newRow("keys outside the portal group")
        << QByteArray("[other]\nDBusName=org.example.d\nInterfaces=org.freedesktop.impl.portal.RemoteDesktop\n")
        << "";
    QTest::newRow("spaces and comments")
        << QByteArray("# a back end\n[portal]\r\n DBusName = org.example.e \r\n"
                      "Interfaces = org.freedesktop.impl.portal.RemoteDesktop\r\n")
        << "org.example.e";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_InputPortal::backEndNames()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, name);
    QCOMPARE(PortalBackEnds::remoteDesktopName(file), name);
}

void tst_InputPortal::sessionEnds_data()
{
    QTest::addColumn<int>("how");

    QTest::newRow("portal vanishes") << 0;
    QTest::newRow("desktop closes the session") << 1;
    // The portal itself sends no Closed then; only its back end's name goes.
    QTest::newRow("back end dies") << 2;
}

void tst_InputPortal::sessionEnds()
{
    QFETCH(int, how);

    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    int told = 0;
    system->setAvailabilityListener([&told] { ++told; });
    // The session starts watching what it depends on as it starts; a round
    // trip on the same connection makes sure the bus has the watch in place.
    QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(FakeRemoteDesktopPortal::BackEndName));
    if (how == 0)
        portal->vanish();
    else if (how == 1)
        portal->closeSession();
    else
        portal->stopBackEnd();
    QTRY_COMPARE(system->availability(), Input::Availability::Ended);
    QCOMPARE(told, 1);
    // A portal that lives on is told to let the dead session go.
    if (how == 2)
        QTRY_VERIFY(portal->calls().contains(QStringLiteral("Close")));

    // Input after the end goes nowhere, and nothing breaks.
    const int before = portal->calls().size();
    system->sendInput({ mouseRecord(Input::MouseMove, 1, 1), keyRecord(0x41, 0) });
    if (how == 0) {
        // The portal has left the bus: nothing can reach it.
        QCOMPARE(portal->calls().size(), before);
        return;
    }
    // A call sent after the input on the same connection reaches the portal
    // after anything the input would have sent.
    QDBusMessage marker = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.RemoteDesktop"), QStringLiteral("NotifyPointerMotion"));
    marker << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/marker"))) << QVariantMap() << 7.0 << 7.0;
    QDBusConnection::sessionBus().asyncCall(marker);
    QTRY_COMPARE(portal->calls().mid(before),
                 QStringList { QStringLiteral("outside the session: NotifyPointerMotion 7 7") });
}

void tst_InputPortal::noPortal()
{
    portal->vanish();
    PortalInputSystem system(QDBusConnection::sessionBus());
    QTRY_COMPARE(system.availability(), Input::Availability::Unsupported);

    // A portal without a remote keyboard and pointer is no better.
    portal = std::make_unique<FakeRemoteDesktopPortal>();
    portal->deviceTypes = 2;
    QVERIFY(portal->publish());
    PortalInputSystem pointerOnly(QDBusConnection::sessionBus());
    QTRY_COMPARE(pointerOnly.availability(), Input::Availability::Unsupported);
    QCOMPARE(portal->calls(), QStringList());
}

// The receiver thread and the GUI thread send at once: each batch must reach
// the portal in one piece and in its own order, while moves in between add up.
void tst_InputPortal::twoThreadsKeepBatchesWhole()
{
    // Within the queue's bound: the portal answers only once both are done.
    constexpr int Batches = 100;
    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);

    std::atomic<bool> go { false };
    auto sender = [&](std::uint16_t key) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < Batches; ++i) {
            system->sendInput({ mouseRecord(Input::MouseMove, 1, 0), keyRecord(key, 0),
                                mouseRecord(Input::MouseMove, 1, 0), keyRecord(key, Input::KeyUp) });
        }
    };
    std::thread first(sender, std::uint16_t('A'));
    std::thread second(sender, std::uint16_t('B'));
    go = true;
    first.join();
    second.join();

    // Each batch ends in a release; the last one tells that all arrived.
    QVERIFY(waitForPortal(*portal, [&] { return portal->notifications().filter(QStringLiteral(" 0x6")).size() == 4 * Batches; }));
    QCOMPARE(portal->unhandledCalls(), 0);
    int motion = 0;
    QString held;
    for (const QString &call : portal->notifications()) {
        const QStringList parts = call.split(QLatin1Char(' '));
        if (parts.first() == QLatin1String("NotifyPointerMotion")) {
            motion += parts.value(1).toInt();
        } else if (parts.value(2) == QLatin1String("1")) {
            QVERIFY2(held.isEmpty(), qPrintable(call + QLatin1String(" while ") + held + QLatin1String(" is held")));
            held = parts.value(1);
        } else {
            QCOMPARE(parts.value(1), held);
            held.clear();
        }
    }
    QVERIFY(held.isEmpty());
    QCOMPARE(motion, 2 * 2 * Batches);
}

// A phone that floods while the portal is slow to answer: the queue keeps
// its bound, and what was held is released when the portal catches up.
void tst_InputPortal::hostileFloodStaysBounded()
{
    const std::shared_ptr<PortalInputSystem> system = grantedSystem();
    QVERIFY(system);
    for (int i = 0; i < 20000; ++i) {
        system->sendInput({ mouseRecord(Input::MouseLeftDown), mouseRecord(Input::MouseMove, 1, 1),
                            mouseRecord(Input::MouseLeftUp), mouseRecord(Input::MouseWheel, 0, 0, 120),
                            keyRecord(std::uint16_t(0x41 + i % 26), 0) });
    }
    for (std::uint16_t key = 0x41; key < 0x41 + 26; ++key)
        system->sendInput({ keyRecord(key, Input::KeyUp) });
    system->sendInput({ keyRecord(0x0D, 0), keyRecord(0x0D, Input::KeyUp) });
    QVERIFY(waitForPortal(*portal, [&] { return portal->notifications().contains(QStringLiteral("NotifyKeyboardKeysym 0xff0d 0")); }));
    QVERIFY(portal->notifications().endsWith(QStringLiteral("NotifyKeyboardKeysym 0xff0d 0")));

    // Far fewer calls than records reached the portal, and every press
    // there has its release after it.
    const QStringList calls = portal->notifications();
    QVERIFY2(calls.size() < 20000, qPrintable(QString::number(calls.size())));
    QMap<QString, int> down;
    for (const QString &call : calls) {
        const QStringList parts = call.split(QLatin1Char(' '));
        if (parts.size() == 3 && (parts.first() == QLatin1String("NotifyPointerButton")
                                  || parts.first() == QLatin1String("NotifyKeyboardKeysym")))
            down[parts.value(1)] += parts.value(2) == QLatin1String("1") ? 1 : -1;
    }
    for (auto key = down.cbegin(); key != down.cend(); ++key)
        QVERIFY2(key.value() == 0, qPrintable(key.key() + QLatin1String(" left held")));
}

QTEST_GUILESS_MAIN(tst_InputPortal)
#include "tst_inputportal.moc"

// The X11 input system against a real X server: what the server made of
// the records, seen by a second client through XInput2 and the pointer.

#include "inputrecords.h"
#include "loopback.h"
#include "inputsystem.h"
#include "inputsystem_x11.h"
#include "manualclock.h"
#include "receiver.h"
#include "xserverobserver.h"

#include <QApplication>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <thread>

namespace {

// Joins a worker thread however the test leaves.
struct Worker
{
    std::thread thread;
    ~Worker()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Takes the records and makes no input of them, like a desktop that
// ignored them; everything else reaches the real input system.
class InputIgnoringSystem : public Input::System
{
public:
    explicit InputIgnoringSystem(std::shared_ptr<Input::System> real) : inner(std::move(real)) {}

    void sendInput(const std::vector<Input::Record> &) override {}
    std::uintptr_t messageExtraInfo() override { return inner->messageExtraInfo(); }
    bool mouseAcceleration(Input::MouseAcceleration &value) override { return inner->mouseAcceleration(value); }
    bool setMouseAcceleration(const Input::MouseAcceleration &value) override
    {
        return inner->setMouseAcceleration(value);
    }
    bool mouseSpeed(int &value) override { return inner->mouseSpeed(value); }
    bool setMouseSpeed(int value) override { return inner->setMouseSpeed(value); }
    bool screenSaverRunning(bool &running) override { return inner->screenSaverRunning(running); }
    std::uintptr_t foregroundWindow() override { return inner->foregroundWindow(); }
    bool postMessage(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam,
                     std::intptr_t lParam) override
    {
        return inner->postMessage(window, message, wParam, lParam);
    }

private:
    std::shared_ptr<Input::System> inner;
};

// Text typed while the keyboard has these layouts (as setxkbmap takes them)
// with this group (0-based) active.
struct LayoutStep
{
    QString layouts;
    int group;
    QString text;
};

enum Dismissal { ClosingMessage, PointerMove, TypedCharacter, KeylessScanCode };

const QPoint Start(600, 500);
const QSize Screen(1280, 1024); // as the test's X server is started

} // namespace

class tst_InputX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void pointerMovement_data();
    void pointerMovement();
    void pointerControlLeftAlone();
    void buttons_data();
    void buttons();
    void wheel_data();
    void wheel();
    void virtualKey_data();
    void virtualKey();
    void virtualKeyNotWhereExpected_data();
    void virtualKeyNotWhereExpected();
    void scanCode_data();
    void scanCode();
    void unicodeIntoLineEdit_data();
    void unicodeIntoLineEdit();
    void unicodeIgnoresCapsLock();
    void textOnLayouts_data();
    void textOnLayouts();
    void layoutSwitchMidText();
    void bothThreadsAtOnce();
    void windowSwitch();
    void screenSaver_data();
    void screenSaver();
    void hotKeyInjectsNothing();

private:
    void typeIntoLineEdit(const QList<LayoutStep> &steps);

    std::unique_ptr<XServerObserver> observer;
    std::shared_ptr<X11InputSystem> input;
};

void tst_InputX11::initTestCase()
{
    observer = std::make_unique<XServerObserver>();
    if (!observer->isConnected())
        QSKIP("No X display with XInput2 to test against.");
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
}

void tst_InputX11::init()
{
    input = X11InputSystem::open(nullptr);
    QVERIFY(input);
    observer->warpPointer(Start);
    observer->events();
}

void tst_InputX11::cleanup()
{
    input.reset();
    observer->setPointerAcceleration(2, 1, 4); // the server's defaults
    observer->setLeftHanded(false);
    observer->events();
}

void tst_InputX11::pointerMovement_data()
{
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<QPoint>("end");

    QTest::newRow("one move") << QList<QPoint> { QPoint(50, 30) } << QPoint(650, 530);
    QTest::newRow("small moves add up") << QList<QPoint>(10, QPoint(7, -3)) << QPoint(670, 470);
    QTest::newRow("single pixels") << QList<QPoint>(40, QPoint(1, -1)) << QPoint(640, 460);
    QTest::newRow("backwards") << QList<QPoint> { QPoint(-123, -45) } << QPoint(477, 455);
    QTest::newRow("large") << QList<QPoint> { QPoint(500, 400) } << QPoint(1100, 900);
    QTest::newRow("stops at the screen's edge") << QList<QPoint> { QPoint(-2000, 9000) }
                                                << QPoint(0, Screen.height() - 1);
}

// With acceleration this high, any accelerated move would overshoot by far.
void tst_InputX11::pointerMovement()
{
    QFETCH(QList<QPoint>, moves);
    QFETCH(QPoint, end);

    observer->setPointerAcceleration(10, 1, 1);
    for (const QPoint &move : moves)
        input->sendInput({ mouseRecord(Input::MouseMove, move.x(), move.y()) });
    QCOMPARE(observer->pointer(), end);
}

// The receiver's moves read the pointer settings first; they must neither
// change the user's settings nor need to.
void tst_InputX11::pointerControlLeftAlone()
{
    observer->setPointerAcceleration(10, 1, 1);
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    receiver.postMouseMovement(25, -10);
    receiver.postMouseMovement(3, 3);
    QCOMPARE(observer->pointer(), Start + QPoint(28, -7));
    int numerator = 0, denominator = 0, threshold = 0;
    observer->pointerAcceleration(numerator, denominator, threshold);
    QCOMPARE(QList<int>({ numerator, denominator, threshold }), QList<int>({ 10, 1, 1 }));
}

void tst_InputX11::buttons_data()
{
    QTest::addColumn<bool>("leftHanded");
    QTest::addColumn<uint>("down");
    QTest::addColumn<uint>("up");
    QTest::addColumn<QStringList>("expected");

    const QStringList left { QStringLiteral("down 1"), QStringLiteral("up 1") };
    const QStringList right { QStringLiteral("down 3"), QStringLiteral("up 3") };
    QTest::newRow("left") << false << uint(Input::MouseLeftDown) << uint(Input::MouseLeftUp) << left;
    QTest::newRow("right") << false << uint(Input::MouseRightDown) << uint(Input::MouseRightUp) << right;
    QTest::newRow("left, left-handed mapping")
            << true << uint(Input::MouseLeftDown) << uint(Input::MouseLeftUp) << left;
    QTest::newRow("right, left-handed mapping")
            << true << uint(Input::MouseRightDown) << uint(Input::MouseRightUp) << right;
}

void tst_InputX11::buttons()
{
    QFETCH(bool, leftHanded);
    QFETCH(uint, down);
    QFETCH(uint, up);
    QFETCH(QStringList, expected);

    QVERIFY(observer->setLeftHanded(leftHanded));
    input->sendInput({ mouseRecord(down) });
    input->sendInput({ mouseRecord(up) });
    QCOMPARE(observer->events(), expected);
}

void tst_InputX11::wheel_data()
{
    QTest::addColumn<QList<int>>("amounts");
    QTest::addColumn<QStringList>("expected");

    const QStringList up { QStringLiteral("down 4"), QStringLiteral("up 4") };
    const QStringList down { QStringLiteral("down 5"), QStringLiteral("up 5") };
    QTest::newRow("a notch away from the user") << QList<int> { 120 } << up;
    QTest::newRow("a notch towards the user") << QList<int> { -120 } << down;
    QTest::newRow("two half notches") << QList<int> { 60, 60 } << up;
    QTest::newRow("a half notch alone") << QList<int> { 60 } << QStringList();
    QTest::newRow("halves in opposite directions") << QList<int> { 60, -60, -60 } << QStringList();
    QTest::newRow("three notches at once") << QList<int> { 360 } << (up + up + up);
    QTest::newRow("remainder carried") << QList<int> { 180, 60 } << (up + up);
    QTest::newRow("half notches towards the user") << QList<int> { -60, -60, -60, -60 } << (down + down);
}

void tst_InputX11::wheel()
{
    QFETCH(QList<int>, amounts);
    QFETCH(QStringList, expected);

    for (int amount : amounts)
        input->sendInput({ mouseRecord(Input::MouseWheel, 0, 0, amount) });
    QCOMPARE(observer->events(), expected);
}

void tst_InputX11::virtualKey_data()
{
    QTest::addColumn<int>("vk");
    QTest::addColumn<QString>("key"); // empty: nothing happens

    QTest::newRow("up") << 0x26 << QStringLiteral("Up");
    QTest::newRow("down") << 0x28 << QStringLiteral("Down");
    QTest::newRow("left") << 0x25 << QStringLiteral("Left");
    QTest::newRow("right") << 0x27 << QStringLiteral("Right");
    QTest::newRow("escape") << 0x1B << QStringLiteral("Escape");
    QTest::newRow("tab") << 0x09 << QStringLiteral("Tab");
    QTest::newRow("return") << 0x0D << QStringLiteral("Return");
    QTest::newRow("backspace") << 0x08 << QStringLiteral("BackSpace");
    QTest::newRow("page up") << 0x21 << QStringLiteral("Prior");
    QTest::newRow("page down") << 0x22 << QStringLiteral("Next");
    QTest::newRow("shift") << 0x10 << QStringLiteral("Shift_L");
    QTest::newRow("alt") << 0x12 << QStringLiteral("Alt_L");
    QTest::newRow("A") << 0x41 << QStringLiteral("a");
    QTest::newRow("Q") << 0x51 << QStringLiteral("q");
    QTest::newRow("Z") << 0x5A << QStringLiteral("z");
    QTest::newRow("0") << 0x30 << QStringLiteral("0");
    QTest::newRow("9") << 0x39 << QStringLiteral("9");
    QTest::newRow("space") << 0x20 << QStringLiteral("space");
    QTest::newRow("comma") << 0xBC << QStringLiteral("comma");
    QTest::newRow("full stop") << 0xBE << QStringLiteral("period");
    QTest::newRow("volume up") << 0xAF << QStringLiteral("XF86AudioRaiseVolume");
    QTest::newRow("volume down") << 0xAE << QStringLiteral("XF86AudioLowerVolume");
    QTest::newRow("mute") << 0xAD << QStringLiteral("XF86AudioMute");
    QTest::newRow("play/pause") << 0xB3 << QStringLiteral("XF86AudioPlay");
    QTest::newRow("next track") << 0xB0 << QStringLiteral("XF86AudioNext");
    QTest::newRow("previous track") << 0xB1 << QStringLiteral("XF86AudioPrev");
    QTest::newRow("stop") << 0xB2 << QStringLiteral("XF86AudioStop");
    QTest::newRow("browser back") << 0xA6 << QStringLiteral("XF86Back");
    QTest::newRow("browser forward") << 0xA7 << QStringLiteral("XF86Forward");
    QTest::newRow("a code without a key") << 0xFF << QString();
    QTest::newRow("0") << 0x00 << QString();
}

void tst_InputX11::virtualKey()
{
    QFETCH(int, vk);
    QFETCH(QString, key);

    input->sendInput({ keyRecord(quint16(vk), 0), keyRecord(quint16(vk), Input::KeyUp) });
    const QStringList expected = key.isEmpty()
            ? QStringList() : QStringList { QStringLiteral("press ") + key, QStringLiteral("release ") + key };
    QCOMPARE(observer->events(), expected);
}

void tst_InputX11::virtualKeyNotWhereExpected_data()
{
    QTest::addColumn<int>("vk");
    QTest::addColumn<QByteArray>("keysym");
    QTest::addColumn<bool>("moved"); // else: the keymap lacks it
    QTest::addColumn<uint>("usualKeycode");

    QTest::newRow("play/pause missing") << 0xB3 << QByteArray("XF86AudioPlay") << false << 172u;
    QTest::newRow("page down missing") << 0x22 << QByteArray("Next") << false << 117u;
    QTest::newRow("play/pause on another key") << 0xB3 << QByteArray("XF86AudioPlay") << true << 172u;
}

// Where the keymap lacks the keysym the key's usual keycode goes out; where
// the keymap has it elsewhere, that key is pressed.
void tst_InputX11::virtualKeyNotWhereExpected()
{
    QFETCH(int, vk);
    QFETCH(QByteArray, keysym);
    QFETCH(bool, moved);
    QFETCH(uint, usualKeycode);

    const unsigned symbol = XServerObserver::keysym(keysym.constData());
    const QList<unsigned> keycodes = observer->keycodesOf(symbol);
    QVERIFY(keycodes.contains(usualKeycode));
    QList<QList<unsigned>> saved;
    for (unsigned keycode : keycodes)
        saved << observer->keysymsOf(keycode);
    const unsigned elsewhere = observer->emptyKeycode();
    QVERIFY(elsewhere);
    for (unsigned keycode : keycodes)
        observer->setKeysyms(keycode, {});
    if (moved)
        observer->setKeysyms(elsewhere, { symbol });
    // Any reply makes the input system read the mapping notices queued
    // before it.
    input->foregroundWindow();

    input->sendInput({ keyRecord(quint16(vk), 0), keyRecord(quint16(vk), Input::KeyUp) });
    observer->events();
    const QList<unsigned> pressed = observer->keycodes();
    for (int i = 0; i < keycodes.size(); ++i)
        observer->setKeysyms(keycodes.at(i), saved.at(i));
    observer->setKeysyms(elsewhere, {});

    const unsigned expected = moved ? elsewhere : usualKeycode;
    QCOMPARE(pressed, QList<unsigned>({ expected, expected }));
}

void tst_InputX11::scanCode_data()
{
    QTest::addColumn<uint>("scanCode");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<uint>("keycode"); // 0: nothing happens

    QTest::newRow("Escape") << 0x01u << false << 9u;
    QTest::newRow("A") << 0x1Eu << false << 38u;
    QTest::newRow("left Ctrl") << 0x1Du << false << 37u;
    QTest::newRow("left Alt") << 0x38u << false << 64u;
    QTest::newRow("Enter") << 0x1Cu << false << 36u;
    QTest::newRow("keypad 8") << 0x48u << false << 80u;
    QTest::newRow("F12") << 0x58u << false << 96u;
    QTest::newRow("F13") << 0x64u << false << 191u;
    QTest::newRow("right Ctrl") << 0x1Du << true << 105u;
    QTest::newRow("right Alt") << 0x38u << true << 108u;
    QTest::newRow("keypad Enter") << 0x1Cu << true << 104u;
    QTest::newRow("keypad slash") << 0x35u << true << 106u;
    QTest::newRow("up arrow") << 0x48u << true << 111u;
    QTest::newRow("left arrow") << 0x4Bu << true << 113u;
    QTest::newRow("Insert") << 0x52u << true << 118u;
    QTest::newRow("Delete") << 0x53u << true << 119u;
    QTest::newRow("Home") << 0x47u << true << 110u;
    QTest::newRow("End") << 0x4Fu << true << 115u;
    QTest::newRow("Page Up") << 0x49u << true << 112u;
    QTest::newRow("Page Down") << 0x51u << true << 117u;
    QTest::newRow("left Windows") << 0x5Bu << true << 133u;
    QTest::newRow("right Windows") << 0x5Cu << true << 134u;
    QTest::newRow("menu") << 0x5Du << true << 135u;
    QTest::newRow("volume up") << 0x30u << true << 123u;
    QTest::newRow("unknown plain code") << 0x7Fu << false << 0u;
    QTest::newRow("unknown extended code") << 0x02u << true << 0u;
}

void tst_InputX11::scanCode()
{
    QFETCH(uint, scanCode);
    QFETCH(bool, extended);
    QFETCH(uint, keycode);

    const std::uint32_t flags = Input::KeyScanCode | (extended ? Input::KeyExtendedKey : 0);
    input->sendInput({ keyRecord(0, flags, quint16(scanCode)) });
    input->sendInput({ keyRecord(0, flags | Input::KeyUp, quint16(scanCode)) });
    const QStringList events = observer->events();
    const QList<unsigned> expected = keycode ? QList<unsigned> { keycode, keycode } : QList<unsigned>();
    QCOMPARE(observer->keycodes(), expected);
    if (keycode) {
        QVERIFY(events.at(0).startsWith(QLatin1String("press ")));
        QVERIFY(events.at(1).startsWith(QLatin1String("release ")));
    }
}

void tst_InputX11::unicodeIntoLineEdit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("spareKeycodes");

    const int all = X11InputSystem::DefaultSpareKeycodes;
    const QString pangram = QStringLiteral("Съешь же ещё этих мягких французских булок");
    QTest::newRow("a Cyrillic sentence") << pangram << pangram << all;
    const QString mixed = QStringLiteral("αβγδεζηθικλμνξοπρστυφχψω 中文字符 éüßñ");
    QTest::newRow("Greek, CJK and Latin-1") << mixed << mixed << all;
    const QString punctuation = QStringLiteral("!-@[`{/:?~");
    QTest::newRow("punctuation off the letter path") << punctuation << punctuation << all;
    const QString emoji = QStringLiteral("😀🎉👍x😀");
    QTest::newRow("surrogate pairs") << emoji << emoji << all;
    const QString alphabet = QStringLiteral("абвгдеёжзийклмнопрсту");
    QTest::newRow("more characters than spare keycodes") << alphabet << alphabet << 3;
    QTest::newRow("backspace erases")
            << QStringLiteral("жзx") + QChar(0x08) + QStringLiteral("и") << QStringLiteral("жзи") << all;
}

// The characters go in from another thread, as they do from the receiver,
// while this thread's event loop takes them as the line edit's user would.
void tst_InputX11::unicodeIntoLineEdit()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);
    QFETCH(int, spareKeycodes);

    input = X11InputSystem::open(nullptr, spareKeycodes);
    QVERIFY(input);
    QLineEdit edit;
    edit.resize(600, 40);
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    QVERIFY(edit.hasFocus());

    {
        Worker worker;
        worker.thread = std::thread([this, typed] {
            for (QChar unit : typed) {
                input->sendInput({ keyRecord(0, Input::KeyUnicode, unit.unicode()),
                                   keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit.unicode()) });
            }
        });
        QTRY_COMPARE_WITH_TIMEOUT(edit.text(), expected, 30000);
    }

    // The borrowed keycodes are empty again once the input system closes.
    observer->events();
    const QList<unsigned> used = observer->keycodes();
    QVERIFY(!used.isEmpty());
    input.reset();
    for (unsigned keycode : used)
        QCOMPARE(observer->keysymsOf(keycode), QList<unsigned>());
}

// A code unit types itself under Caps Lock as it does without, and the lock
// is still on afterwards: a letter key then gives a capital.
void tst_InputX11::unicodeIgnoresCapsLock()
{
    QLineEdit edit;
    edit.resize(300, 40);
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));

    constexpr quint16 CapsLockScanCode = 0x3A;
    const auto toggleCapsLock = [this] {
        input->sendInput({ keyRecord(0, Input::KeyScanCode, CapsLockScanCode),
                           keyRecord(0, Input::KeyScanCode | Input::KeyUp, CapsLockScanCode) });
    };
    toggleCapsLock();
    const auto capsLockOff = qScopeGuard(toggleCapsLock);

    const QString typed = QStringLiteral("\u00e9\u00fc\u00f1a");
    for (QChar unit : typed) {
        input->sendInput({ keyRecord(0, Input::KeyUnicode, unit.unicode()),
                           keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit.unicode()) });
    }
    constexpr quint16 VkB = 0x42;
    input->sendInput({ keyRecord(VkB, 0), keyRecord(VkB, Input::KeyUp) });
    QTRY_COMPARE_WITH_TIMEOUT(edit.text(), typed + QLatin1Char('B'), 10000);
}

void tst_InputX11::textOnLayouts_data()
{
    QTest::addColumn<QString>("layouts");
    QTest::addColumn<int>("group"); // the one active, 0-based

    QTest::newRow("us") << QStringLiteral("us") << 0;
    QTest::newRow("de") << QStringLiteral("de") << 0;
    QTest::newRow("fr") << QStringLiteral("fr") << 0;
    QTest::newRow("ru+us, Russian active") << QStringLiteral("ru,us") << 0;
    QTest::newRow("ru+us, US active") << QStringLiteral("ru,us") << 1;
}

// Text as a phone sends it, through the receiver, on the layout a user has
// set: letters of both cases, digits, space, comma and full stop, which the
// receiver sends as virtual keys, beside AltGr characters (@ and € on
// de), dead-key characters (^ ` ´ on de) and a letter of no key on most
// of the layouts (ж).
void tst_InputX11::textOnLayouts()
{
    QFETCH(QString, layouts);
    QFETCH(int, group);

    const QString text = QStringLiteral("The quick brown fox, 0123456789. JUMPS Qm aZy "
                                        "@\u20ac^`\u00b4 \u0436 yz");
    typeIntoLineEdit({ { layouts, group, text } });
}

// The user switches from Russian to US in the middle of the text, and back,
// then loads another keymap.
void tst_InputX11::layoutSwitchMidText()
{
    const QString ruUs = QStringLiteral("ru,us");
    typeIntoLineEdit({ { ruUs, 0, QStringLiteral("Abc, 19 \u0436 ") }, { ruUs, 1, QStringLiteral("Def. 28 \u0436 ") },
                       { ruUs, 0, QStringLiteral("Ghi. 37 ") }, { QStringLiteral("fr"), 0, QStringLiteral("Jkl, 46.") } });
}

// Types each step's text on its layouts and group, and compares what a line
// edit received. Once the input system has closed, the keymap must be
// exactly as the test last set it, and the group as the test chose.
void tst_InputX11::typeIntoLineEdit(const QList<LayoutStep> &steps)
{
    const auto usAgain = qScopeGuard([this] {
        observer->setLayouts(QStringLiteral("us"));
        observer->lockGroup(0);
    });

    QLineEdit edit;
    edit.resize(800, 40);
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));
    QVERIFY(edit.hasFocus());

    QString typed;
    QString layouts;
    QByteArray keymap;
    {
        Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
        receiver.start();
        for (const LayoutStep &step : steps) {
            if (step.layouts != layouts) {
                QVERIFY2(observer->setLayouts(step.layouts), "setxkbmap could not set the layouts");
                layouts = step.layouts;
                keymap = observer->keymapText();
                QVERIFY(!keymap.isEmpty());
            }
            observer->lockGroup(step.group);
            // From another thread, while this one's event loop takes the
            // characters as the line edit's user would; everything before
            // a switch is in before the switch.
            Worker worker;
            worker.thread = std::thread([&receiver, text = step.text] {
                for (const uint codePoint : text.toUcs4()) {
                    QMetaObject::invokeMethod(&receiver, [&receiver, codePoint] { receiver.postUnicodeKey(codePoint); },
                                              Qt::BlockingQueuedConnection);
                }
            });
            typed += step.text;
            QTRY_COMPARE_WITH_TIMEOUT(edit.text(), typed, 30000);
        }
    }

    // Closing the input system empties the spare keycodes again.
    input.reset();
    QVERIFY2(observer->keymapText() == keymap, "the keymap differs from the one the test set");
    QCOMPARE(observer->group(), steps.last().group);
}

// The receiver thread and the GUI thread inject at once, as when a phone
// and a remote-desktop client are both in use: here two threads type and a
// third moves the pointer. Each thread's characters arrive in its order.
void tst_InputX11::bothThreadsAtOnce()
{
    QLineEdit edit;
    edit.resize(300, 40);
    edit.show();
    edit.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&edit));

    const QString cyrillic = QStringLiteral("съешьжеещёэтихмягкихфранцузскихбулок");
    const QString greek = QStringLiteral("αβγδεζηθικλμνξοπρστυφχψω");
    const int moves = 300;
    auto type = [this](const QString &text) {
        for (QChar unit : text) {
            input->sendInput({ keyRecord(0, Input::KeyUnicode, unit.unicode()),
                               keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit.unicode()) });
        }
    };
    {
        Worker pointer;
        pointer.thread = std::thread([this] {
            for (int i = 0; i < moves; ++i)
                input->sendInput({ mouseRecord(Input::MouseMove, 1, i % 2 ? 1 : -1) });
        });
        Worker first;
        first.thread = std::thread(type, cyrillic);
        Worker second;
        second.thread = std::thread(type, greek);
        QTRY_COMPARE_WITH_TIMEOUT(edit.text().size(), cyrillic.size() + greek.size(), 30000);
    }
    QString fromFirst, fromSecond;
    for (QChar c : edit.text())
        (greek.contains(c) ? fromSecond : fromFirst) += c;
    QCOMPARE(fromFirst, cyrillic);
    QCOMPARE(fromSecond, greek);
    QCOMPARE(observer->pointer(), Start + QPoint(moves, 0));
}

// The window switch through the receiver, with its real timer.
void tst_InputX11::windowSwitch()
{
    const auto clock = std::make_shared<ManualClock>();
    Receiver receiver(freeUdpPort(), input, clock);
    receiver.start();
    auto gesture = [&receiver](PH::GestureKind kind) {
        QMetaObject::invokeMethod(&receiver, [&receiver, kind] { receiver.postGesture(kind); },
                                  Qt::BlockingQueuedConnection);
    };
    gesture(PH::GestureSwitchWindowForward);
    gesture(PH::GestureSwitchWindowBackward);
    clock->advance(1500); // the switch ends

    QStringList events;
    QTRY_VERIFY_WITH_TIMEOUT((events += observer->events()).contains(QStringLiteral("release Alt_L")), 5000);
    // What was sent, as sent: the second Tab press comes while the first is
    // still down, and the final Tab release finds it up already.
    const QStringList expected {
        QStringLiteral("press Alt_L"), QStringLiteral("press Tab"),
        QStringLiteral("press Shift_L"), QStringLiteral("press Tab"), QStringLiteral("release Tab"),
        QStringLiteral("release Shift_L"),
        QStringLiteral("release Tab"), QStringLiteral("release Alt_L")
    };
    QCOMPARE(events, expected);
}

void tst_InputX11::screenSaver_data()
{
    QTest::addColumn<int>("by");
    QTest::addColumn<bool>("inputIgnored");
    QTest::addColumn<bool>("runningBeforeConnecting");

    QTest::newRow("closing message alone") << int(ClosingMessage) << false << false;
    QTest::newRow("a pointer move") << int(PointerMove) << true << false;
    QTest::newRow("a typed character") << int(TypedCharacter) << true << false;
    QTest::newRow("a scan code without a key") << int(KeylessScanCode) << false << false;
    QTest::newRow("saver running before the input system connected") << int(PointerMove) << true << true;
}

// Any input that reaches the X server ends its screen saver by itself, so
// where the receiver injects something the server is told to ignore it:
// then only the receiver's own dismissal can end the saver. A scan code
// without a key sends nothing at all and needs no such help.
void tst_InputX11::screenSaver()
{
    QFETCH(int, by);
    QFETCH(bool, inputIgnored);
    QFETCH(bool, runningBeforeConnecting);

    if (runningBeforeConnecting) {
        input.reset();
        observer->activateScreenSaver();
        input = X11InputSystem::open(nullptr);
        QVERIFY(input);
    } else {
        observer->activateScreenSaver();
    }
    QVERIFY(observer->screenSaverOn());
    // The input system learns of the saver from the server's notice, which
    // reaches its connection a moment after the observer's request.
    bool running = false;
    QTRY_VERIFY(input->screenSaverRunning(running) && running);

    std::shared_ptr<Input::System> system = input;
    if (inputIgnored)
        system = std::make_shared<InputIgnoringSystem>(input);
    Receiver receiver(freeUdpPort(), system, std::make_shared<ManualClock>());
    switch (Dismissal(by)) {
    case ClosingMessage:
        QVERIFY(input->postMessage(input->foregroundWindow(), Input::MessageClose, Input::ScreenSaveCommand, 0));
        break;
    case PointerMove:
        receiver.postMouseMovement(1, 0);
        break;
    case TypedCharacter:
        receiver.postUnicodeKey(0x416);
        break;
    case KeylessScanCode:
        receiver.postScancodeKey(0x7F, false, false, false);
        break;
    }
    QVERIFY(!observer->screenSaverOn());
    QVERIFY(input->screenSaverRunning(running));
    QVERIFY(!running);
}

void tst_InputX11::hotKeyInjectsNothing()
{
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    QTest::ignoreMessage(QtDebugMsg, "X11 has no broadcast hot key; hot key 510 (76) not sent.");
    receiver.postGesture(PH::GestureHotKey);
    QCOMPARE(observer->events(), QStringList());
    QCOMPARE(observer->pointer(), Start);
}

QTEST_MAIN(tst_InputX11)
#include "tst_inputx11.moc"

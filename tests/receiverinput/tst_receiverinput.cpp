// The injection logic of the receiver against a recording input system:
// which records go out, in which batches, which settings are read, changed
// and restored, and which messages are posted.

#include "datagrambuilder.h"
#include "inputrecords.h"
#include "loopback.h"
#include "isolatedsettings.h"
#include "inputsystem.h"
#include "manualclock.h"
#include "packetizer.h"
#include "receiver.h"
#include "receiverharness.h"
#include "recordinginputsystem.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

constexpr std::uintptr_t ExtraInfo = 0x7; // what the recorder hands out
const QString SaverQuery = QStringLiteral("getScreenSaverRunning");
const QString SaverClose = QStringLiteral("post window=0x1234 msg=0x10 wParam=0xf140 lParam=0");
const QString HotKeyBroadcast = QStringLiteral("post window=0xffff msg=0x312 wParam=0x1fe lParam=76");

// Every record the receiver makes carries the system's extra message info.
QString batch(std::initializer_list<Input::Record> records)
{
    QStringList parts;
    for (Input::Record record : records) {
        record.dwExtraInfo = ExtraInfo;
        parts << RecordingInputSystem::describe(record);
    }
    return QStringLiteral("send [") + parts.join(QStringLiteral("; ")) + QLatin1Char(']');
}

// A key pressed and released in one batch.
QString tap(quint16 vk)
{
    return batch({ keyRecord(vk, 0), keyRecord(vk, Input::KeyUp) });
}

QString unicodeTap(quint16 unit)
{
    return batch({ keyRecord(0, Input::KeyUnicode, unit), keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit) });
}

QString move(int dx, int dy) { return batch({ mouseRecord(Input::MouseMove, dx, dy) }); }
QString wheel(int data) { return batch({ mouseRecord(Input::MouseWheel, 0, 0, data) }); }
QString button(std::uint32_t flags) { return batch({ mouseRecord(flags) }); }

const QString AltTabDown = batch({ keyRecord(0x12, 0), keyRecord(0x09, 0) });
const QString TabStep = tap(0x09);
const QString ShiftTabStep = batch({ keyRecord(0x10, 0), keyRecord(0x09, 0), keyRecord(0x09, Input::KeyUp),
                                     keyRecord(0x10, Input::KeyUp) });
const QString TabAltUp = batch({ keyRecord(0x09, Input::KeyUp), keyRecord(0x12, Input::KeyUp) });

// One mouse update as a device sends it, from one of two devices.
struct Update
{
    int device = 0;
    qint16 dx = 0;
    qint16 dy = 0;
    int left = 0;
    int right = 0;
    qint16 wheelX = 0;
    qint16 wheelY = 0;
    qint16 volume = 0;
    int keyKind = 0;
    quint16 keyCode = 0;

    Update &from(int d) { device = d; return *this; }
    Update &moving(qint16 x, qint16 y) { dx = x; dy = y; return *this; }
    Update &buttons(int l, int r) { left = l; right = r; return *this; }
    Update &scrolling(qint16 x, qint16 y) { wheelX = x; wheelY = y; return *this; }
    Update &volumeSteps(qint16 v) { volume = v; return *this; }
    Update &key(int kind, quint16 code) { keyKind = kind; keyCode = code; return *this; }
};

// A phone on loopback: sends version 2 datagrams with its own id.
class LoopbackDevice
{
public:
    explicit LoopbackDevice(const QByteArray &deviceId) : id(deviceId)
    {
        socket.bind(QHostAddress::LocalHost, 0);
    }

    Receiver::Device record() const
    {
        Receiver::Device device;
        device.id = QString::fromLatin1(id);
        device.name = QStringLiteral("Phone ") + device.id;
        return device;
    }

    // Any record as it is: the updates of the tables set fields, such as
    // the horizontal wheel, that no action of the builder reaches.
    void send(quint16 port, const packetizer::command_ptr &command)
    {
        DeviceOptions phone;
        phone.name = record().name.toLatin1();
        phone.id = id;
        phone.softwareVersion = 0x32;
        socket.writeDatagram(DatagramBuilder(phone).datagram({ command }), QHostAddress::LocalHost, port);
    }

    void send(quint16 port, const Update &update)
    {
        auto command = std::make_shared<packetizer::command_mouseupdate>();
        command->delta_x = update.dx;
        command->delta_y = update.dy;
        command->left_button = update.left;
        command->right_button = update.right;
        command->wheel_x = update.wheelX;
        command->wheel_y = update.wheelY;
        command->volume_steps = update.volume;
        command->key_kind = update.keyKind;
        command->key_code = update.keyCode;
        send(port, command);
    }

    void sendGesture(quint16 port, int gesture)
    {
        auto command = std::make_shared<packetizer::command_gesture>();
        command->gesture = gesture;
        send(port, command);
    }

private:
    QByteArray id;
    QUdpSocket socket;
};

// The harness's receiver, running, with two paired devices and one unpaired
// one at hand.
class RunningReceiver : public ReceiverHarness
{
public:
    RunningReceiver()
        : devices { LoopbackDevice("phone-a"), LoopbackDevice("phone-b") }
        , stranger("stranger")
    {
        for (const LoopbackDevice &device : devices)
            setPaired(device.record(), true);
        start();
    }

    // Datagrams from one socket arrive in order: once a gesture sent last
    // has been injected, everything before it has been handled. Returns the
    // calls made before the marker.
    QStringList callsAfterMarker(LoopbackDevice &device)
    {
        const QString marker = tap(0xA6); // browser back
        device.sendGesture(port, PH::GestureBack);
        if (!QTest::qWaitFor([&] { return input->calls().contains(marker); }, 5000))
            return { QStringLiteral("marker never arrived") };
        const QStringList calls = input->calls();
        QStringList before = calls.mid(0, calls.indexOf(marker));
        input->clear();
        return before;
    }

    LoopbackDevice devices[2];
    LoopbackDevice stranger;
};

QStringList sendsOnly(const QStringList &calls)
{
    QStringList sends;
    for (const QString &call : calls) {
        if (call.startsWith(QLatin1String("send ")))
            sends << call;
    }
    return sends;
}

// What follows the last submitted batch: the screen-saver check, if any.
QStringList afterLastSend(const QStringList &calls)
{
    for (int i = calls.size() - 1; i >= 0; --i) {
        if (calls.at(i).startsWith(QLatin1String("send ")))
            return calls.mid(i + 1);
    }
    return calls;
}

enum class Action {
    Button, Movement, Wheel, UnicodeKey, AsciiKey, ScanCode, VirtualKey, GestureBack, WindowSwitch, HotKey
};

} // namespace

Q_DECLARE_METATYPE(Update)
Q_DECLARE_METATYPE(Action)

class tst_ReceiverInput : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();

    void mouseUpdate_data();
    void mouseUpdate();
    void unpairedDeviceInjectsNothing();
    void pointerMovement_data();
    void pointerMovement();
    void scrollWheel_data();
    void scrollWheel();
    void unicodeKey_data();
    void unicodeKey();
    void scancodeKey_data();
    void scancodeKey();
    void virtualKey_data();
    void virtualKey();
    void gesture_data();
    void gesture();
    void screenSaverDismissal_data();
    void screenSaverDismissal();
    void windowSwitch_data();
    void windowSwitch();
    void windowSwitchTimerRestartsWithEachGesture();
    void heldInputReleasedWhenThreadStops_data();
    void heldInputReleasedWhenThreadStops();
};

void tst_ReceiverInput::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    // Datagrams count only in the console session.
    qunsetenv("XRDP_SESSION");
}

void tst_ReceiverInput::init()
{
    QSettings().clear();
}

void tst_ReceiverInput::mouseUpdate_data()
{
    QTest::addColumn<QList<Update>>("updates");
    QTest::addColumn<QStringList>("expected");

    const QString leftDown = button(Input::MouseLeftDown);
    const QString leftUp = button(Input::MouseLeftUp);
    const QString rightDown = button(Input::MouseRightDown);
    const QString rightUp = button(Input::MouseRightUp);

    QTest::newRow("all zero submits nothing") << QList<Update> { Update() } << QStringList();
    QTest::newRow("left held twice, then released")
            << QList<Update> { Update().buttons(1, 0), Update().buttons(1, 0), Update().buttons(0, 0) }
            << QStringList { leftDown, leftUp };
    QTest::newRow("right pressed and released")
            << QList<Update> { Update().buttons(0, 1), Update().buttons(0, 0) }
            << QStringList { rightDown, rightUp };
    QTest::newRow("both buttons, left first")
            << QList<Update> { Update().buttons(1, 1) } << QStringList { leftDown, rightDown };
    QTest::newRow("2 counts as released and is remembered")
            << QList<Update> { Update().buttons(1, 0), Update().buttons(2, 0), Update().buttons(2, 0),
                               Update().buttons(0, 0) }
            << QStringList { leftDown, leftUp, leftUp };
    QTest::newRow("held by one device, released by another")
            << QList<Update> { Update().from(0).buttons(1, 0), Update().from(1).buttons(1, 0),
                               Update().from(1).buttons(0, 0) }
            << QStringList { leftDown, leftUp };
    QTest::newRow("deltas widened with sign")
            << QList<Update> { Update().moving(-5, 300), Update().moving(-32768, 32767) }
            << QStringList { move(-5, 300), move(-32768, 32767) };
    QTest::newRow("wheel 10 twice: half a notch kept, then sent")
            << QList<Update> { Update().scrolling(0, 10), Update().scrolling(0, 10) }
            << QStringList { wheel(-60) };
    QTest::newRow("wheel -30 sends a notch away from the user")
            << QList<Update> { Update().scrolling(0, -30) } << QStringList { wheel(120) };
    QTest::newRow("horizontal wheel alone sends nothing")
            << QList<Update> { Update().scrolling(25, 0) } << QStringList();
    QTest::newRow("volume -3: three separate strokes")
            << QList<Update> { Update().volumeSteps(-3) } << QStringList { tap(0xAE), tap(0xAE), tap(0xAE) };
    QTest::newRow("volume +2")
            << QList<Update> { Update().volumeSteps(2) } << QStringList { tap(0xAF), tap(0xAF) };
    QTest::newRow("virtual key part")
            << QList<Update> { Update().key(1, PH::KeyPageDown) } << QStringList { tap(0x22) };
    QTest::newRow("unmapped virtual key part")
            << QList<Update> { Update().key(1, 30), Update().key(1, 65535) } << QStringList();
    QTest::newRow("unicode part")
            << QList<Update> { Update().key(2, 0xE9) } << QStringList { unicodeTap(0xE9) };
    QTest::newRow("unicode part with a capital letter")
            << QList<Update> { Update().key(2, 'Q') }
            << QStringList { batch({ keyRecord(0x10, 0) }), tap('Q'), batch({ keyRecord(0x10, Input::KeyUp) }) };
    QTest::newRow("unknown key kind")
            << QList<Update> { Update().key(3, PH::KeyPageDown) } << QStringList();
    QTest::newRow("all parts, in order")
            << QList<Update> { Update().moving(3, 4).buttons(1, 1).scrolling(0, 20).volumeSteps(1)
                               .key(1, PH::KeyEscape) }
            << QStringList { move(3, 4), leftDown, rightDown, wheel(-60), tap(0xAF), tap(0x1B) };
}

void tst_ReceiverInput::mouseUpdate()
{
    QFETCH(QList<Update>, updates);
    QFETCH(QStringList, expected);

    RunningReceiver running;
    for (const Update &update : updates)
        running.devices[update.device].send(running.port, update);
    const QStringList calls = running.callsAfterMarker(running.devices[0]);

    QCOMPARE(sendsOnly(calls), expected);
    if (expected.isEmpty())
        QCOMPARE(calls, QStringList()); // not even a setting was read
}

void tst_ReceiverInput::unpairedDeviceInjectsNothing()
{
    RunningReceiver running;
    running.stranger.send(running.port, Update().moving(10, 10).buttons(1, 1).scrolling(0, 100).volumeSteps(3)
                          .key(2, 0xE9));
    running.stranger.sendGesture(running.port, PH::GestureSwitchWindowForward);
    QCOMPARE(running.callsAfterMarker(running.devices[0]), QStringList());

    // Nor did its button press count as held.
    running.devices[0].send(running.port, Update().buttons(0, 0));
    QCOMPARE(running.callsAfterMarker(running.devices[0]), QStringList());
}

void tst_ReceiverInput::pointerMovement_data()
{
    QTest::addColumn<int>("dx");
    QTest::addColumn<int>("dy");
    QTest::addColumn<bool>("accelerationReadable");
    QTest::addColumn<bool>("speedReadable");
    QTest::addColumn<bool>("accelerationWritable");
    QTest::addColumn<bool>("speedWritable");
    QTest::addColumn<QStringList>("expected");

    const QString get = QStringLiteral("getMouse");
    const QString getSpeed = QStringLiteral("getMouseSpeed");
    const QString off = QStringLiteral("setMouse 0,0,0");
    const QString slowest = QStringLiteral("setMouseSpeed 1");
    const QString restoreAcceleration = QStringLiteral("setMouse 6,10,1");
    const QString restoreSpeed = QStringLiteral("setMouseSpeed 10");

    QTest::newRow("acceleration off, then restored") << 5 << -3 << true << true << true << true
            << QStringList { get, getSpeed, off, move(5, -3), SaverQuery, restoreAcceleration, restoreSpeed };
    QTest::newRow("refused switch-off falls back to speed 1") << 5 << -3 << true << true << false << true
            << QStringList { get, getSpeed, off, slowest, move(5, -3), SaverQuery, restoreAcceleration,
                             restoreSpeed };
    QTest::newRow("both changes refused: nothing to restore") << 5 << -3 << true << true << false << false
            << QStringList { get, getSpeed, off, slowest, move(5, -3), SaverQuery };
    QTest::newRow("acceleration unreadable: nothing changed") << 5 << -3 << false << true << true << true
            << QStringList { get, getSpeed, move(5, -3), SaverQuery };
    QTest::newRow("speed unreadable: nothing changed") << 5 << -3 << true << false << true << true
            << QStringList { get, getSpeed, move(5, -3), SaverQuery };
    QTest::newRow("horizontal only") << 7 << 0 << true << true << true << true
            << QStringList { get, getSpeed, off, move(7, 0), SaverQuery, restoreAcceleration, restoreSpeed };
    QTest::newRow("vertical only") << 0 << -1 << true << true << true << true
            << QStringList { get, getSpeed, off, move(0, -1), SaverQuery, restoreAcceleration, restoreSpeed };
    QTest::newRow("zero deltas touch no setting") << 0 << 0 << true << true << true << true << QStringList();
}

void tst_ReceiverInput::pointerMovement()
{
    QFETCH(int, dx);
    QFETCH(int, dy);
    QFETCH(bool, accelerationReadable);
    QFETCH(bool, speedReadable);
    QFETCH(bool, accelerationWritable);
    QFETCH(bool, speedWritable);
    QFETCH(QStringList, expected);

    auto input = std::make_shared<RecordingInputSystem>();
    input->accelerationReadable = accelerationReadable;
    input->speedReadable = speedReadable;
    input->accelerationWritable = accelerationWritable;
    input->speedWritable = speedWritable;
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    receiver.postMouseMovement(dx, dy);
    QCOMPARE(input->calls(), expected);
}

void tst_ReceiverInput::scrollWheel_data()
{
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("both zero") << QList<QPoint> { QPoint(0, 0) } << QStringList();
    QTest::newRow("10, then 10") << QList<QPoint> { QPoint(0, 10), QPoint(0, 10) } << QStringList { wheel(-60) };
    QTest::newRow("-30 from rest") << QList<QPoint> { QPoint(0, -30) } << QStringList { wheel(120) };
    QTest::newRow("100 from rest") << QList<QPoint> { QPoint(0, 100) } << QStringList { wheel(-540) };
    QTest::newRow("-100 from rest") << QList<QPoint> { QPoint(0, -100) } << QStringList { wheel(540) };
    QTest::newRow("remainder crosses zero")
            << QList<QPoint> { QPoint(0, 10), QPoint(0, -20), QPoint(0, -10) } << QStringList { wheel(60) };
    QTest::newRow("remainder kept across many calls")
            << QList<QPoint> { QPoint(0, 10), QPoint(0, 10), QPoint(0, 10), QPoint(0, 10) }
            << QStringList { wheel(-60), wheel(-60), wheel(-60) };
    QTest::newRow("horizontal values never scroll")
            << QList<QPoint> { QPoint(100, 0), QPoint(-100, 10), QPoint(100, 0) } << QStringList();
    QTest::newRow("large value") << QList<QPoint> { QPoint(0, 1000) } << QStringList { wheel(-5940) };
}

void tst_ReceiverInput::scrollWheel()
{
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QStringList, expected);

    auto input = std::make_shared<RecordingInputSystem>();
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    for (const QPoint &delta : deltas)
        receiver.postScrollWheel(delta.x(), delta.y());
    QCOMPARE(input->batches(), expected);
}

void tst_ReceiverInput::unicodeKey_data()
{
    QTest::addColumn<uint>("value");
    QTest::addColumn<QStringList>("expected");

    const QString shiftDown = batch({ keyRecord(0x10, 0) });
    const QString shiftUp = batch({ keyRecord(0x10, Input::KeyUp) });
    // The letter path ends without a screen-saver check; the other path
    // checks.
    auto letter = [&](quint16 vk, bool shift) {
        return shift ? QStringList { shiftDown, tap(vk), shiftUp } : QStringList { tap(vk) };
    };
    auto unicode = [](quint16 unit) { return QStringList { unicodeTap(unit), SaverQuery }; };
    // Both halves in one batch, each pressed and released in turn.
    auto pair = [](quint16 high, quint16 low) {
        return QStringList { batch({ keyRecord(0, Input::KeyUnicode, high),
                                     keyRecord(0, Input::KeyUnicode | Input::KeyUp, high),
                                     keyRecord(0, Input::KeyUnicode, low),
                                     keyRecord(0, Input::KeyUnicode | Input::KeyUp, low) }),
                             SaverQuery };
    };

    QTest::newRow("zero") << 0u << QStringList();
    QTest::newRow("Q with shift") << 0x51u << letter(0x51, true);
    QTest::newRow("A with shift") << 0x41u << letter(0x41, true);
    QTest::newRow("Z with shift") << 0x5Au << letter(0x5A, true);
    QTest::newRow("q") << 0x71u << letter(0x51, false);
    QTest::newRow("a") << 0x61u << letter(0x41, false);
    QTest::newRow("z") << 0x7Au << letter(0x5A, false);
    QTest::newRow("0") << 0x30u << letter(0x30, false);
    QTest::newRow("9") << 0x39u << letter(0x39, false);
    QTest::newRow("space") << 0x20u << letter(0x20, false);
    QTest::newRow("comma") << 0x2Cu << letter(0xBC, false);
    QTest::newRow("full stop") << 0x2Eu << letter(0xBE, false);
    QTest::newRow("e with acute accent") << 0xE9u << unicode(0xE9);
    QTest::newRow("exclamation mark") << 0x21u << unicode(0x21);
    QTest::newRow("hyphen") << 0x2Du << unicode(0x2D);
    QTest::newRow("slash, before the digits") << 0x2Fu << unicode(0x2F);
    QTest::newRow("colon, after the digits") << 0x3Au << unicode(0x3A);
    QTest::newRow("at sign, before A") << 0x40u << unicode(0x40);
    QTest::newRow("bracket, after Z") << 0x5Bu << unicode(0x5B);
    QTest::newRow("backquote, before a") << 0x60u << unicode(0x60);
    QTest::newRow("brace, after z") << 0x7Bu << unicode(0x7B);
    QTest::newRow("s with caron, low byte a letter") << 0x161u << unicode(0x161);
    QTest::newRow("above 0xFFFF, low half a letter") << 0x10041u << pair(0xD800, 0xDC41);
    QTest::newRow("above 0xFFFF, an emoji") << 0x1F600u << pair(0xD83D, 0xDE00);
    QTest::newRow("last code point") << 0x10FFFFu << pair(0xDBFF, 0xDFFF);
    QTest::newRow("past the last code point") << 0x110000u << QStringList();
    QTest::newRow("far past the last code point") << 0x7FFFFFFFu << QStringList();
    QTest::newRow("lone high surrogate") << 0xD83Du << QStringList();
    QTest::newRow("lone low surrogate") << 0xDE00u << QStringList();
}

void tst_ReceiverInput::unicodeKey()
{
    QFETCH(uint, value);
    QFETCH(QStringList, expected);

    auto input = std::make_shared<RecordingInputSystem>();
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    receiver.postUnicodeKey(value);
    QCOMPARE(input->calls(), expected);
}

void tst_ReceiverInput::scancodeKey_data()
{
    QTest::addColumn<uint>("scancode");
    QTest::addColumn<bool>("released");
    QTest::addColumn<bool>("alternate");
    QTest::addColumn<bool>("special");
    QTest::addColumn<QStringList>("expected");

    auto record = [](quint16 scan, std::uint32_t flags) {
        return QStringList { batch({ keyRecord(0, flags, scan) }), SaverQuery };
    };
    QTest::newRow("extended release") << 0x1Cu << true << true << false << record(0x1C, 0xB);
    QTest::newRow("press") << 0x1Eu << false << false << false << record(0x1E, Input::KeyScanCode);
    QTest::newRow("release") << 0x1Eu << true << false << false
                             << record(0x1E, Input::KeyScanCode | Input::KeyUp);
    QTest::newRow("extended press") << 0x48u << false << true << false
                                    << record(0x48, Input::KeyScanCode | Input::KeyExtendedKey);
    QTest::newRow("special changes nothing") << 0x1Eu << false << false << true
                                             << record(0x1E, Input::KeyScanCode);
    QTest::newRow("low 16 bits only") << 0x2E01Du << false << false << false
                                      << record(0xE01D, Input::KeyScanCode);
    QTest::newRow("zero does nothing") << 0u << true << true << true << QStringList();
}

void tst_ReceiverInput::scancodeKey()
{
    QFETCH(uint, scancode);
    QFETCH(bool, released);
    QFETCH(bool, alternate);
    QFETCH(bool, special);
    QFETCH(QStringList, expected);

    auto input = std::make_shared<RecordingInputSystem>();
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    receiver.postScancodeKey(scancode, released, alternate, special);
    QCOMPARE(input->calls(), expected);
}

void tst_ReceiverInput::virtualKey_data()
{
    QTest::addColumn<int>("vkey");
    QTest::addColumn<int>("code"); // 0: nothing is sent

    QTest::newRow("up") << 1 << 0x26;
    QTest::newRow("down") << 2 << 0x28;
    QTest::newRow("left") << 3 << 0x25;
    QTest::newRow("right") << 4 << 0x27;
    QTest::newRow("mute") << 5 << 0xAD;
    QTest::newRow("play/pause") << 6 << 0xB3;
    QTest::newRow("volume up") << 7 << 0xAF;
    QTest::newRow("volume down") << 8 << 0xAE;
    QTest::newRow("back") << 9 << 0xA6;
    QTest::newRow("forward") << 10 << 0xA7;
    QTest::newRow("next track") << 11 << 0xB0;
    QTest::newRow("previous track") << 12 << 0xB1;
    QTest::newRow("stop") << 13 << 0xB2;
    QTest::newRow("escape") << 14 << 0x1B;
    QTest::newRow("tab") << 15 << 0x09;
    QTest::newRow("enter") << 16 << 0x0D;
    QTest::newRow("backspace") << 17 << 0x08;
    QTest::newRow("page up") << 40 << 0x21;
    QTest::newRow("page down") << 41 << 0x22;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("18, first unmapped") << 18 << 0;
    QTest::newRow("39, last unmapped") << 39 << 0;
    QTest::newRow("42, past the table") << 42 << 0;
    QTest::newRow("65535, largest on the wire") << 65535 << 0;
    QTest::newRow("negative") << -1 << 0;
}

void tst_ReceiverInput::virtualKey()
{
    QFETCH(int, vkey);
    QFETCH(int, code);

    auto input = std::make_shared<RecordingInputSystem>();
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    receiver.postVirtualKey(PH::VirtualKey(vkey));
    const QStringList expected = code ? QStringList { tap(quint16(code)), SaverQuery } : QStringList();
    QCOMPARE(input->calls(), expected);
}

void tst_ReceiverInput::gesture_data()
{
    QTest::addColumn<int>("gesture");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("0") << 0 << QStringList();
    QTest::newRow("1") << 1 << QStringList();
    QTest::newRow("2") << 2 << QStringList();
    QTest::newRow("back") << 3 << QStringList { tap(0xA6), SaverQuery };
    QTest::newRow("forward") << 4 << QStringList { tap(0xA7), SaverQuery };
    QTest::newRow("page up") << 5 << QStringList { tap(0x21), SaverQuery };
    QTest::newRow("page down") << 6 << QStringList { tap(0x22), SaverQuery };
    QTest::newRow("switch backward from rest") << 7 << QStringList { AltTabDown, SaverQuery };
    QTest::newRow("switch forward from rest") << 8 << QStringList { AltTabDown, SaverQuery };
    QTest::newRow("9") << 9 << QStringList();
    QTest::newRow("hot key: one broadcast, no input") << 10 << QStringList { HotKeyBroadcast };
    QTest::newRow("11") << 11 << QStringList();
    QTest::newRow("255, largest on the wire") << 255 << QStringList();
}

void tst_ReceiverInput::gesture()
{
    QFETCH(int, gesture);
    QFETCH(QStringList, expected);

    auto input = std::make_shared<RecordingInputSystem>();
    input->screenSaverOn = true; // shows which gestures check for it
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    receiver.postGesture(PH::GestureKind(gesture));
    for (QString &call : expected) {
        if (call == SaverQuery)
            call += QStringLiteral("\nforeground\n") + SaverClose;
    }
    QCOMPARE(input->calls().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

void tst_ReceiverInput::screenSaverDismissal_data()
{
    QTest::addColumn<Action>("action");
    QTest::addColumn<bool>("queryWorks");
    QTest::addColumn<bool>("saverOn");
    QTest::addColumn<QStringList>("expected"); // the calls after the last batch

    const QStringList dismissed { SaverQuery, QStringLiteral("foreground"), SaverClose };
    QTest::newRow("button") << Action::Button << true << true << dismissed;
    QTest::newRow("movement") << Action::Movement << true << true
                              << (QStringList(dismissed) << QStringLiteral("setMouse 6,10,1")
                                                         << QStringLiteral("setMouseSpeed 10"));
    QTest::newRow("wheel") << Action::Wheel << true << true << dismissed;
    QTest::newRow("unicode character") << Action::UnicodeKey << true << true << dismissed;
    QTest::newRow("scan code") << Action::ScanCode << true << true << dismissed;
    QTest::newRow("virtual key") << Action::VirtualKey << true << true << dismissed;
    QTest::newRow("gesture") << Action::GestureBack << true << true << dismissed;
    QTest::newRow("window switch") << Action::WindowSwitch << true << true << dismissed;
    QTest::newRow("letter path does not check") << Action::AsciiKey << true << true << QStringList();
    QTest::newRow("hot key does not check") << Action::HotKey << true << true << QStringList { HotKeyBroadcast };
    QTest::newRow("saver off: asked, not closed") << Action::Button << true << false << QStringList { SaverQuery };
    QTest::newRow("query fails: not closed") << Action::Button << false << true << QStringList { SaverQuery };
}

void tst_ReceiverInput::screenSaverDismissal()
{
    QFETCH(Action, action);
    QFETCH(bool, queryWorks);
    QFETCH(bool, saverOn);
    QFETCH(QStringList, expected);

    auto input = std::make_shared<RecordingInputSystem>();
    input->screenSaverQueryWorks = queryWorks;
    input->screenSaverOn = saverOn;
    Receiver receiver(freeUdpPort(), input, std::make_shared<ManualClock>());
    switch (action) {
    case Action::Button: receiver.postMouseButton(0, true); break;
    case Action::Movement: receiver.postMouseMovement(1, 1); break;
    case Action::Wheel: receiver.postScrollWheel(0, 20); break;
    case Action::UnicodeKey: receiver.postUnicodeKey(0x416); break;
    case Action::AsciiKey: receiver.postUnicodeKey('A'); break;
    case Action::ScanCode: receiver.postScancodeKey(0x1E, false, false, false); break;
    case Action::VirtualKey: receiver.postVirtualKey(PH::KeyEnter); break;
    case Action::GestureBack: receiver.postGesture(PH::GestureBack); break;
    case Action::WindowSwitch: receiver.postGesture(PH::GestureSwitchWindowForward); break;
    case Action::HotKey: receiver.postGesture(PH::GestureHotKey); break;
    }
    QCOMPARE(afterLastSend(input->calls()), expected);
}

void tst_ReceiverInput::windowSwitch_data()
{
    QTest::addColumn<QList<int>>("gestures");
    QTest::addColumn<QStringList>("steps"); // before the switch ends

    QTest::newRow("forward three times")
            << QList<int> { PH::GestureSwitchWindowForward, PH::GestureSwitchWindowForward,
                            PH::GestureSwitchWindowForward }
            << QStringList { AltTabDown, TabStep, TabStep };
    QTest::newRow("backward while open")
            << QList<int> { PH::GestureSwitchWindowForward, PH::GestureSwitchWindowBackward }
            << QStringList { AltTabDown, ShiftTabStep };
    QTest::newRow("backward from rest opens like forward")
            << QList<int> { PH::GestureSwitchWindowBackward, PH::GestureSwitchWindowForward }
            << QStringList { AltTabDown, TabStep };
}

// The switch ends 1500 ms after its last gesture, exactly once, and leaves
// the machine at rest.
void tst_ReceiverInput::windowSwitch()
{
    QFETCH(QList<int>, gestures);
    QFETCH(QStringList, steps);

    RunningReceiver running;
    for (int gesture : gestures)
        running.inReceiverThread([&] { running.receiver->postGesture(PH::GestureKind(gesture)); });
    QCOMPARE(running.input->batches(), steps);
    running.advance(1499);
    QCOMPARE(running.input->batches(), steps);
    running.advance(1);
    QStringList expected = steps;
    expected << TabAltUp;
    QCOMPARE(running.input->batches(), expected);

    // The timer fires once only.
    running.advance(60000);
    QCOMPARE(running.input->batches(), expected);

    // At rest again: the next gesture opens a new switch.
    running.input->clear();
    running.inReceiverThread([&] { running.receiver->postGesture(PH::GestureSwitchWindowForward); });
    QCOMPARE(running.input->batches(), QStringList { AltTabDown });
}

// Each gesture gives the user another 1500 ms: a switch whose timer were
// not restarted would end 1500 ms after its first gesture.
void tst_ReceiverInput::windowSwitchTimerRestartsWithEachGesture()
{
    RunningReceiver running;
    running.inReceiverThread([&] { running.receiver->postGesture(PH::GestureSwitchWindowForward); });
    running.advance(1000);
    running.inReceiverThread([&] { running.receiver->postGesture(PH::GestureSwitchWindowForward); });
    running.advance(1499);
    QCOMPARE(running.input->batches(), (QStringList { AltTabDown, TabStep }));
    running.advance(1);
    QCOMPARE(running.input->batches(), (QStringList { AltTabDown, TabStep, TabAltUp }));
}

void tst_ReceiverInput::heldInputReleasedWhenThreadStops_data()
{
    QTest::addColumn<QList<Update>>("updates");
    QTest::addColumn<int>("gesture"); // 0: none
    QTest::addColumn<QStringList>("released");

    QTest::newRow("open window switch") << QList<Update>() << int(PH::GestureSwitchWindowForward)
                                        << QStringList { TabAltUp };
    QTest::newRow("left button held") << QList<Update> { Update().buttons(1, 0) } << 0
                                      << QStringList { button(Input::MouseLeftUp) };
    QTest::newRow("both buttons held") << QList<Update> { Update().buttons(1, 1) } << 0
                                       << QStringList { button(Input::MouseLeftUp), button(Input::MouseRightUp) };
    QTest::newRow("button 2 is not held") << QList<Update> { Update().buttons(2, 0) } << 0 << QStringList();
    QTest::newRow("nothing held") << QList<Update> { Update().buttons(1, 0), Update().buttons(0, 0) } << 0
                                  << QStringList();
}

void tst_ReceiverInput::heldInputReleasedWhenThreadStops()
{
    QFETCH(QList<Update>, updates);
    QFETCH(int, gesture);
    QFETCH(QStringList, released);

    RunningReceiver running;
    for (const Update &update : updates)
        running.devices[0].send(running.port, update);
    running.callsAfterMarker(running.devices[0]);
    if (gesture)
        running.inReceiverThread([&] { running.receiver->postGesture(PH::GestureKind(gesture)); });
    running.input->clear();

    running.receiver.reset();
    QCOMPARE(running.input->batches(), released);
}

QTEST_GUILESS_MAIN(tst_ReceiverInput)
#include "tst_receiverinput.moc"

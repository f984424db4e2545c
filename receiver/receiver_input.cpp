// The receiver's input injection: what a paired device asks for becomes
// synthetic input records handed to the input system in batches.

#include "receiver.h"

#include "inputsystem.h"
#include "monotonicclock.h"
#include "packetizer.h"

#include <QMutexLocker>

#include <cstdlib>

namespace {

// Virtual-key codes of the keys this file presses itself.
constexpr quint16 VkShift = 0x10;
constexpr quint16 VkAlt = 0x12;
constexpr quint16 VkTab = 0x09;
constexpr quint16 VkComma = 0xBC;
constexpr quint16 VkFullStop = 0xBE;

// The broadcast hot key of the hot-key gesture.
constexpr std::uintptr_t HotKeyWParam = 510;
constexpr std::intptr_t HotKeyLParam = 76;

// Scrolling: six wheel units per device unit, leaving in steps of half a notch.
constexpr int WheelUnitsPerDeviceUnit = 6;
constexpr int WheelStep = 60;

constexpr uint MaxCodePoint = 0x10FFFF;

Input::Record mouseRecord(std::uintptr_t extraInfo, std::uint32_t flags)
{
    Input::Record record;
    record.type = Input::Record::Mouse;
    record.dwFlags = flags;
    record.dwExtraInfo = extraInfo;
    return record;
}

Input::Record keyRecord(std::uintptr_t extraInfo, quint16 vk, std::uint32_t flags)
{
    Input::Record record;
    record.type = Input::Record::Keyboard;
    record.wVk = vk;
    record.dwFlags = flags;
    record.dwExtraInfo = extraInfo;
    return record;
}

} // namespace

void Receiver::applyMouseUpdate(const packetizer::command_mouseupdate &update)
{
    postMouseMovement(update.delta_x, update.delta_y);

    if (update.left_button != lastLeftButton)
        postMouseButton(0, update.left_button == 1);
    if (update.right_button != lastRightButton)
        postMouseButton(1, update.right_button == 1);
    lastLeftButton = update.left_button;
    lastRightButton = update.right_button;

    postScrollWheel(update.wheel_x, update.wheel_y);

    const PH::VirtualKey volumeKey = update.volume_steps < 0 ? PH::KeyVolumeDown : PH::KeyVolumeUp;
    for (int i = std::abs(int(update.volume_steps)); i > 0; --i)
        postVirtualKey(volumeKey);

    if (update.key_kind == 1)
        postVirtualKey(PH::VirtualKey(update.key_code));
    else if (update.key_kind == 2)
        postUnicodeKey(update.key_code);
}

void Receiver::postMouseButton(uint n, bool down)
{
    std::uint32_t flags;
    if (n == 0)
        flags = down ? Input::MouseLeftDown : Input::MouseLeftUp;
    else if (n == 1)
        flags = down ? Input::MouseRightDown : Input::MouseRightUp;
    else
        return;
    if (down)
        ++presses;
    inputSystem->sendInput({ mouseRecord(inputSystem->messageExtraInfo(), flags) });
    closeScreenSaver();
}

void Receiver::postMouseMovement(int delta_x, int delta_y)
{
    if (delta_x == 0 && delta_y == 0)
        return;

    // The phone's touch pad already shapes the movement: the pointer must
    // move by exactly the deltas, so acceleration is off while they apply.
    Input::MouseAcceleration savedAcceleration;
    int savedSpeed = 0;
    bool restoreDue = false;
    const bool gotAcceleration = inputSystem->mouseAcceleration(savedAcceleration);
    const bool gotSpeed = inputSystem->mouseSpeed(savedSpeed);
    if (gotAcceleration && gotSpeed) {
        if (inputSystem->setMouseAcceleration(Input::MouseAcceleration()))
            restoreDue = true;
        else if (inputSystem->setMouseSpeed(1))
            restoreDue = true;
    }

    Input::Record move = mouseRecord(inputSystem->messageExtraInfo(), Input::MouseMove);
    move.dx = delta_x;
    move.dy = delta_y;
    inputSystem->sendInput({ move });
    closeScreenSaver();

    if (restoreDue) {
        inputSystem->setMouseAcceleration(savedAcceleration);
        inputSystem->setMouseSpeed(savedSpeed);
    }
}

void Receiver::postScrollWheel(int delta_x, int delta_y)
{
    if (delta_x == 0 && delta_y == 0)
        return;
    wheelRemainder += WheelUnitsPerDeviceUnit * delta_y;
    int sent = 0;
    const int step = wheelRemainder < 0 ? -WheelStep : WheelStep;
    while (std::abs(wheelRemainder - sent) > WheelStep)
        sent += step;
    wheelRemainder -= sent;
    if (sent == 0)
        return;

    Input::Record wheel = mouseRecord(inputSystem->messageExtraInfo(), Input::MouseWheel);
    wheel.mouseData = -sent; // a positive device delta turns the wheel towards the user
    inputSystem->sendInput({ wheel });
    closeScreenSaver();
}

void Receiver::postUnicodeKey(uint keyCodePoint)
{
    if (keyCodePoint == 0)
        return;
    if (typeAsciiKey(keyCodePoint))
        return;
    // A character travels as UTF-16 code units: a code point beyond the
    // basic plane as its surrogate pair, which the input systems join again.
    // Lone surrogates and values past the last code point name no character.
    if (keyCodePoint > MaxCodePoint || QChar::isSurrogate(keyCodePoint))
        return;
    const std::uintptr_t extraInfo = inputSystem->messageExtraInfo();
    std::vector<Input::Record> batch;
    auto addUnit = [&](char16_t unit) {
        Input::Record down = keyRecord(extraInfo, 0, Input::KeyUnicode);
        down.wScan = unit;
        Input::Record up = down;
        up.dwFlags = Input::KeyUnicode | Input::KeyUp;
        batch.push_back(down);
        batch.push_back(up);
    };
    if (QChar::requiresSurrogates(keyCodePoint)) {
        addUnit(QChar::highSurrogate(keyCodePoint));
        addUnit(QChar::lowSurrogate(keyCodePoint));
    } else {
        addUnit(char16_t(keyCodePoint));
    }
    inputSystem->sendInput(batch);
    closeScreenSaver();
}

bool Receiver::typeAsciiKey(uint key)
{
    quint16 vk = 0;
    bool shift = false;
    if (key >= 'a' && key <= 'z') {
        vk = quint16(key - 'a' + 'A');
    } else if (key >= 'A' && key <= 'Z') {
        vk = quint16(key);
        shift = true;
    } else if ((key >= '0' && key <= '9') || key == ' ') {
        vk = quint16(key);
    } else if (key == ',') {
        vk = VkComma;
    } else if (key == '.') {
        vk = VkFullStop;
    } else {
        return false;
    }

    const std::uintptr_t extraInfo = inputSystem->messageExtraInfo();
    if (shift)
        inputSystem->sendInput({ keyRecord(extraInfo, VkShift, 0) });
    inputSystem->sendInput({ keyRecord(extraInfo, vk, 0), keyRecord(extraInfo, vk, Input::KeyUp) });
    if (shift)
        inputSystem->sendInput({ keyRecord(extraInfo, VkShift, Input::KeyUp) });
    return true;
}

void Receiver::postScancodeKey(uint scancode, bool released, bool alternate, bool special)
{
    Q_UNUSED(special);
    if (scancode == 0)
        return;
    std::uint32_t flags = Input::KeyScanCode;
    if (alternate)
        flags |= Input::KeyExtendedKey;
    if (released)
        flags |= Input::KeyUp;
    Input::Record record = keyRecord(inputSystem->messageExtraInfo(), 0, flags);
    record.wScan = quint16(scancode & 0xFFFF);
    {
        // Remembered under the lock that the release takes, so that a key
        // pressed while the receiver stops is either released or not pressed.
        QMutexLocker locker(&heldKeysMutex);
        const quint32 held = record.wScan | (alternate ? 0x10000u : 0u);
        if (released)
            heldScanCodes.remove(held);
        else if (heldScanCodes.size() < MaxHeldScanCodes)
            heldScanCodes.insert(held);
        inputSystem->sendInput({ record });
    }
    closeScreenSaver();
}

quint16 Receiver::virtualKeyCode(PH::VirtualKey vkey)
{
    switch (vkey) {
    case PH::KeyUp: return 0x26;
    case PH::KeyDown: return 0x28;
    case PH::KeyLeft: return 0x25;
    case PH::KeyRight: return 0x27;
    case PH::KeyMute: return 0xAD;
    case PH::KeyPlayPause: return 0xB3;
    case PH::KeyVolumeUp: return 0xAF;
    case PH::KeyVolumeDown: return 0xAE;
    case PH::KeyBack: return 0xA6;
    case PH::KeyForward: return 0xA7;
    case PH::KeyNextTrack: return 0xB0;
    case PH::KeyPreviousTrack: return 0xB1;
    case PH::KeyStop: return 0xB2;
    case PH::KeyEscape: return 0x1B;
    case PH::KeyTab: return 0x09;
    case PH::KeyEnter: return 0x0D;
    case PH::KeyBackspace: return 0x08;
    case PH::KeyPageUp: return 0x21;
    case PH::KeyPageDown: return 0x22;
    }
    return 0;
}

void Receiver::postVirtualKey(PH::VirtualKey vkey)
{
    const quint16 vk = virtualKeyCode(vkey);
    if (vk == 0)
        return;
    const std::uintptr_t extraInfo = inputSystem->messageExtraInfo();
    inputSystem->sendInput({ keyRecord(extraInfo, vk, 0), keyRecord(extraInfo, vk, Input::KeyUp) });
    closeScreenSaver();
}

void Receiver::postGesture(PH::GestureKind gesture, float parameter)
{
    Q_UNUSED(parameter);
    switch (gesture) {
    case PH::GestureBack:
        postVirtualKey(PH::KeyBack);
        break;
    case PH::GestureForward:
        postVirtualKey(PH::KeyForward);
        break;
    case PH::GesturePageUp:
        postVirtualKey(PH::KeyPageUp);
        break;
    case PH::GesturePageDown:
        postVirtualKey(PH::KeyPageDown);
        break;
    case PH::GestureSwitchWindowBackward:
        switchWindow(false);
        break;
    case PH::GestureSwitchWindowForward:
        switchWindow(true);
        break;
    case PH::GestureHotKey:
        inputSystem->postMessage(Input::BroadcastWindow, Input::MessageHotKey, HotKeyWParam, HotKeyLParam);
        break;
    }
}

void Receiver::switchWindow(bool forward)
{
    const std::uintptr_t extraInfo = inputSystem->messageExtraInfo();
    if (!altTabActive) {
        // Alt stays down until the sequence ends: the switcher opens with
        // the next window selected.
        inputSystem->sendInput({ keyRecord(extraInfo, VkAlt, 0), keyRecord(extraInfo, VkTab, 0) });
        altTabActive = true;
    } else {
        std::vector<Input::Record> batch;
        if (!forward)
            batch.push_back(keyRecord(extraInfo, VkShift, 0));
        batch.push_back(keyRecord(extraInfo, VkTab, 0));
        batch.push_back(keyRecord(extraInfo, VkTab, Input::KeyUp));
        if (!forward)
            batch.push_back(keyRecord(extraInfo, VkShift, Input::KeyUp));
        inputSystem->sendInput(batch);
    }
    ++presses;
    closeScreenSaver();
    if (altTabTimer)
        altTabTimer->start(AltTabTimeoutMs);
}

void Receiver::winAltTabTimeout()
{
    const std::uintptr_t extraInfo = inputSystem->messageExtraInfo();
    inputSystem->sendInput({ keyRecord(extraInfo, VkTab, Input::KeyUp), keyRecord(extraInfo, VkAlt, Input::KeyUp) });
    closeScreenSaver();
    altTabActive = false;
}

void Receiver::closeScreenSaver()
{
    bool running = false;
    if (inputSystem->screenSaverRunning(running) && running)
        inputSystem->postMessage(inputSystem->foregroundWindow(), Input::MessageClose, Input::ScreenSaveCommand, 0);
}

bool Receiver::holdsInput() const
{
    return altTabActive || lastLeftButton == 1 || lastRightButton == 1;
}

// Keys and buttons pressed for a device stay down on the desktop until the
// device releases them or the window switch ends. Once the device holding
// them goes offline or is unpaired, or the thread stops, neither can happen
// any more, so they are released rather than left stuck (an Alt held down
// would turn the user's next key strokes into shortcuts). Keys pressed by
// scan code come from a remote-desktop client, whose key-up may be lost the
// same way; they go along.
void Receiver::releaseHeldInput()
{
    if (altTabActive) {
        if (altTabTimer)
            altTabTimer->stop();
        winAltTabTimeout();
    }
    if (lastLeftButton == 1)
        postMouseButton(0, false);
    if (lastRightButton == 1)
        postMouseButton(1, false);
    lastLeftButton = 0;
    lastRightButton = 0;
    inputHolder.clear();

    QMutexLocker locker(&heldKeysMutex);
    if (heldScanCodes.isEmpty())
        return;
    const std::uintptr_t extraInfo = inputSystem->messageExtraInfo();
    std::vector<Input::Record> batch;
    for (const quint32 held : std::as_const(heldScanCodes)) {
        std::uint32_t flags = Input::KeyScanCode | Input::KeyUp;
        if (held & 0x10000u)
            flags |= Input::KeyExtendedKey;
        Input::Record record = keyRecord(extraInfo, 0, flags);
        record.wScan = quint16(held & 0xFFFF);
        batch.push_back(record);
    }
    heldScanCodes.clear();
    inputSystem->sendInput(batch);
}

#include "inputsystem_x11.h"

#include "keysymtables_linux.h"
#include "layoutkeys_x11.h"
#include "sparekeycodes_x11.h"
#include "syntheticinput_x11.h"
#include "utf16joiner.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStringList>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <map>
#include <mutex>

Q_LOGGING_CATEGORY(lcInputX11, "nolu.input.x11")

namespace {

// Logical buttons of the core pointer.
constexpr unsigned LeftButton = 1;
constexpr unsigned RightButton = 3;
constexpr unsigned WheelUpButton = 4;
constexpr unsigned WheelDownButton = 5;
constexpr std::uint16_t VkShift = 0x10;

// A program that was killed while a phone held a key or a button left it
// down (the X server keeps what an XTest client pressed after the client is
// gone), and auto-repeat would type the key until someone presses it. Only
// the XTest devices are asked, so no key a person holds is touched.
void releaseLeftOverInput(Display *display)
{
    const SyntheticInput::Held held = SyntheticInput::held(display);
    if (held.isEmpty())
        return;
    SyntheticInput::release(display, held);
    QStringList names;
    for (const unsigned keycode : held.keycodes) {
        const KeySym keysym = XkbKeycodeToKeysym(display, KeyCode(keycode), 0, 0);
        const char *name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;
        names << (name ? QString::fromLatin1(name) : QStringLiteral("keycode %1").arg(keycode));
    }
    for (const unsigned button : held.buttons)
        names << QStringLiteral("button %1").arg(button);
    qCInfo(lcInputX11, "Released what synthetic input had left held down: %s.",
           qPrintable(names.join(QStringLiteral(", "))));
}

} // namespace

struct X11InputSystem::Private
{
    Private(Display *x11Display, int spareKeycodes)
        : display(x11Display)
        , spare(x11Display, spareKeycodes)
        , layout(x11Display)
    {
        XDisplayKeycodes(display, &minKeycode, &maxKeycode);
        int opcode = 0, xkbErrorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(display, &opcode, &xkbEventBase, &xkbErrorBase, &major, &minor))
            xkbEventBase = -1;
        int errorBase = 0;
        hasScreenSaver = XScreenSaverQueryExtension(display, &screenSaverEventBase, &errorBase);
        if (hasScreenSaver)
            watchScreenSaver();
    }

    void watchScreenSaver();
    void drainEvents(int mode);
    void mouse(const Input::Record &record);
    void keyboard(const Input::Record &record);
    void button(unsigned logical, bool down);
    void wheel(int units);
    void unicode(std::uint16_t unit, bool up);
    void character(std::uint16_t vk, std::uint32_t keysym, bool up);
    unsigned pressSpare(std::uint32_t keysym);
    unsigned virtualKeycode(std::uint16_t vk);
    void key(unsigned keycode, bool down);

    std::mutex mutex;
    Display *display;
    SpareKeycodes spare;
    LayoutKeys layout;
    int minKeycode = 0;
    int maxKeycode = 0;
    bool hasScreenSaver = false;
    int screenSaverEventBase = 0;
    int xkbEventBase = -1;
    bool screenSaverOn = false; // as the server last told this connection
    int wheelRemainder = 0;          // wheel units not yet sent as a notch
    Utf16Joiner utf16;
    std::map<std::uint16_t, unsigned> unicodeKeysDown; // code unit -> keycode

    // A character of the fast path for plain text that is down, by its
    // virtual key: the key pressed for it, and what was done to Shift.
    enum class ShiftChange { Unchanged, Pressed, Lifted };
    struct CharacterKey
    {
        unsigned keycode = 0;
        bool spare = false;
        ShiftChange shift = ShiftChange::Unchanged;
    };
    std::map<std::uint16_t, CharacterKey> characterKeysDown;
    bool shiftDown = false; // by a Shift record of the receiver's own
};

std::shared_ptr<X11InputSystem> X11InputSystem::create()
{
    QByteArray name;
    if (auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (Display *display = x11->display())
            name = DisplayString(display);
    }
    std::shared_ptr<X11InputSystem> system = open(name.isEmpty() ? nullptr : name.constData());
    if (system) {
        std::lock_guard<std::mutex> locker(system->d->mutex);
        releaseLeftOverInput(system->d->display);
    }
    return system;
}

std::shared_ptr<X11InputSystem> X11InputSystem::open(const char *displayName, int spareKeycodes)
{
    Display *display = XOpenDisplay(displayName);
    if (!display) {
        qCWarning(lcInputX11, "Cannot connect to the X display \"%s\".", XDisplayName(displayName));
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        qCWarning(lcInputX11, "The X display \"%s\" has no XTest extension.", DisplayString(display));
        XCloseDisplay(display);
        return nullptr;
    }
    return std::shared_ptr<X11InputSystem>(
            new X11InputSystem(std::make_unique<Private>(display, spareKeycodes)));
}

X11InputSystem::X11InputSystem(std::unique_ptr<Private> data)
    : d(std::move(data))
{
}

X11InputSystem::~X11InputSystem()
{
    std::lock_guard<std::mutex> locker(d->mutex);
    for (const auto &down : d->unicodeKeysDown)
        d->key(down.second, false);
    for (const auto &down : d->characterKeysDown) {
        d->key(down.second.keycode, false);
        if (down.second.shift == Private::ShiftChange::Pressed)
            d->key(d->virtualKeycode(VkShift), false);
    }
    d->spare.restore();
    XCloseDisplay(d->display);
}

void X11InputSystem::sendInput(const std::vector<Input::Record> &batch)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    // Key records look keysyms up in Xlib's copy of the keymap, so a mapping
    // notice that came in since the last batch is read first. Pointer
    // records need nothing from it, and looking into the socket would put
    // two calls into the kernel ahead of every move; whatever came in is
    // read along with the answer to the round trip below.
    const bool hasKeys = std::any_of(batch.cbegin(), batch.cend(), [](const Input::Record &record) {
        return record.type != Input::Record::Mouse;
    });
    if (hasKeys)
        d->drainEvents(QueuedAfterReading);
    for (const Input::Record &record : batch) {
        if (record.type == Input::Record::Mouse)
            d->mouse(record);
        else
            d->keyboard(record);
    }
    // Returns once the server has turned the batch into events, so input
    // from both threads and the keymap changes keep their order.
    XSync(d->display, False);
    d->drainEvents(QueuedAlready);
}

// Asked after every injection, so it must not cost a round trip: the answer
// is what the server's notices said, read without waiting. A notice the
// server sent before it handled this connection's last request has arrived
// already, because every injection ends in a round trip.
bool X11InputSystem::screenSaverRunning(bool &running)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    if (!d->hasScreenSaver)
        return false;
    d->drainEvents(QueuedAfterReading);
    running = d->screenSaverOn;
    return true;
}

std::uintptr_t X11InputSystem::foregroundWindow()
{
    std::lock_guard<std::mutex> locker(d->mutex);
    Window focus = None;
    int revertTo = 0;
    XGetInputFocus(d->display, &focus, &revertTo);
    if (focus == None || focus == PointerRoot)
        focus = DefaultRootWindow(d->display);
    return std::uintptr_t(focus);
}

// X has no window messages. The two that the receiver posts get their
// nearest meaning: closing the screen saver's window deactivates the saver,
// and the broadcast hot key has no counterpart at all.
bool X11InputSystem::postMessage(std::uintptr_t, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam)
{
    if (message == Input::MessageClose && wParam == Input::ScreenSaveCommand) {
        std::lock_guard<std::mutex> locker(d->mutex);
        XForceScreenSaver(d->display, ScreenSaverReset);
        XSync(d->display, False);
        return true;
    }
    if (message == Input::MessageHotKey) {
        qCDebug(lcInputX11, "X11 has no broadcast hot key; hot key %u (%ld) not sent.",
                unsigned(wParam), long(lParam));
        return false;
    }
    qCDebug(lcInputX11, "Window message 0x%x has no X11 counterpart.", unsigned(message));
    return false;
}

// The server tells every client that asks when its screen saver starts or
// stops; the one query here only covers a saver that runs already. Selecting
// first means no change can fall between the query and the notices.
void X11InputSystem::Private::watchScreenSaver()
{
    const Window root = DefaultRootWindow(display);
    XScreenSaverSelectInput(display, root, ScreenSaverNotifyMask);
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    if (info && XScreenSaverQueryInfo(display, root, info))
        screenSaverOn = info->state == ScreenSaverOn;
    if (info)
        XFree(info);
}

// Handles the notices already read (QueuedAlready), or also those waiting
// in the socket (QueuedAfterReading): no round trip, no wait. Besides the
// screen saver's notices, every client gets the keyboard mapping notices;
// they must not pile up, and they keep Xlib's copy of the keymap current
// for the keysym look-ups. Between injections nothing reads this
// connection, so an idle receiver never wakes up for it; the few notices of
// a saver starting and stopping wait in the socket until the next input.
void X11InputSystem::Private::drainEvents(int mode)
{
    while (XEventsQueued(display, mode)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            layout.invalidate();
        } else if (xkbEventBase >= 0 && event.type == xkbEventBase) {
            // XKB's own notices of a new keymap, should Xlib pass them on
            // instead of a core one.
            layout.invalidate();
        } else if (hasScreenSaver && event.type == screenSaverEventBase + ScreenSaverNotify) {
            const auto &notice = reinterpret_cast<const XScreenSaverNotifyEvent &>(event);
            // Cycle: a running saver changing its picture.
            screenSaverOn = notice.state == ScreenSaverOn || notice.state == ScreenSaverCycle;
        }
    }
}

void X11InputSystem::Private::mouse(const Input::Record &record)
{
    if (record.dwFlags & Input::MouseMove)
        XTestFakeRelativeMotionEvent(display, record.dx, record.dy, CurrentTime);
    if (record.dwFlags & Input::MouseLeftDown)
        button(LeftButton, true);
    if (record.dwFlags & Input::MouseLeftUp)
        button(LeftButton, false);
    if (record.dwFlags & Input::MouseRightDown)
        button(RightButton, true);
    if (record.dwFlags & Input::MouseRightUp)
        button(RightButton, false);
    if (record.dwFlags & Input::MouseWheel)
        wheel(record.mouseData);
}

// XTest presses physical buttons, which the pointer mapping then turns
// into logical ones; the physical button that maps to the wanted logical one
// gives the right result for left-handed mappings too.
void X11InputSystem::Private::button(unsigned logical, bool down)
{
    unsigned char map[256];
    const int count = XGetPointerMapping(display, map, int(sizeof map));
    for (int physical = 1; physical <= count; ++physical) {
        if (map[physical - 1] == logical) {
            XTestFakeButtonEvent(display, unsigned(physical), down, CurrentTime);
            return;
        }
    }
    qCDebug(lcInputX11, "No button of the pointer maps to button %u.", logical);
}

// A notch is one click of button 4 (away from the user) or 5 (towards);
// what is left of a notch waits for the next record.
void X11InputSystem::Private::wheel(int units)
{
    wheelRemainder += units;
    while (wheelRemainder >= Input::WheelNotch) {
        button(WheelUpButton, true);
        button(WheelUpButton, false);
        wheelRemainder -= Input::WheelNotch;
    }
    while (wheelRemainder <= -Input::WheelNotch) {
        button(WheelDownButton, true);
        button(WheelDownButton, false);
        wheelRemainder += Input::WheelNotch;
    }
}

void X11InputSystem::Private::keyboard(const Input::Record &record)
{
    const bool up = record.dwFlags & Input::KeyUp;
    if (record.dwFlags & Input::KeyUnicode) {
        unicode(record.wScan, up);
        return;
    }
    if (record.dwFlags & Input::KeyScanCode) {
        const bool extended = record.dwFlags & Input::KeyExtendedKey;
        const unsigned keycode = KeysymTables::scanCodeKeycode(record.wScan, extended);
        if (keycode)
            key(keycode, !up);
        else
            qCDebug(lcInputX11, "Scan code 0x%x%s has no key.", record.wScan, extended ? " (extended)" : "");
        return;
    }

    // A virtual key stands for a key position; the fast path for plain
    // text means the character that position has on a US keyboard, which
    // another layout puts elsewhere or nowhere.
    if (const std::uint32_t keysym = KeysymTables::characterKeysym(record.wVk, shiftDown)) {
        character(record.wVk, keysym, up);
        return;
    }
    const unsigned keycode = virtualKeycode(record.wVk);
    if (!keycode) {
        qCDebug(lcInputX11, "Virtual key 0x%x has no key.", record.wVk);
        return;
    }
    if (record.wVk == VkShift)
        shiftDown = !up;
    key(keycode, !up);
}

unsigned X11InputSystem::Private::virtualKeycode(std::uint16_t vk)
{
    const KeysymTables::VirtualKey virtualKey = KeysymTables::virtualKey(vk);
    if (!virtualKey.keysym)
        return 0;
    const unsigned keycode = XKeysymToKeycode(display, virtualKey.keysym);
    return keycode ? keycode : virtualKey.keycode;
}

// The key that types the character in the active group, with Shift pressed
// or lifted around it as its level needs; a character that the group types
// only with AltGr or not at all goes the way of the Unicode records. The
// group is asked for each character, so a switch of layout between two
// characters takes effect at once. Caps Lock acts on the key as it does on
// the user's own, as it does on a virtual key elsewhere.
void X11InputSystem::Private::character(std::uint16_t vk, std::uint32_t keysym, bool up)
{
    const auto down = characterKeysDown.find(vk);
    if (up) {
        if (down == characterKeysDown.end())
            return;
        const CharacterKey pressed = down->second;
        characterKeysDown.erase(down);
        key(pressed.keycode, false);
        if (pressed.spare)
            spare.release(pressed.keycode);
        if (pressed.shift != ShiftChange::Unchanged)
            key(virtualKeycode(VkShift), pressed.shift == ShiftChange::Lifted);
        return;
    }
    if (down != characterKeysDown.end())
        return; // a repeated press; the key is down already

    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return;
    // Keys the spare path lent out carry their character in every group,
    // but may get another one once released.
    const LayoutKeys::Key found = layout.find(keysym, state.group,
                                              [this](unsigned keycode) { return spare.lends(keycode); });
    CharacterKey pressed;
    if (found.keycode) {
        pressed.keycode = found.keycode;
        if (found.shift != shiftDown) {
            pressed.shift = found.shift ? ShiftChange::Pressed : ShiftChange::Lifted;
            key(virtualKeycode(VkShift), found.shift);
        }
        // A key of another group is read in that group when the press
        // carries it: the group is latched for the press alone, so the
        // user's own layout stays as it is and no keymap changes.
        const bool latched = found.group != state.group;
        if (latched)
            XkbLatchGroup(display, XkbUseCoreKbd, unsigned(found.group - state.group));
        key(pressed.keycode, true);
        if (latched)
            XkbLatchGroup(display, XkbUseCoreKbd, 0);
    } else {
        pressed.keycode = pressSpare(keysym);
        pressed.spare = true;
        if (!pressed.keycode)
            return;
    }
    characterKeysDown[vk] = pressed;
}

// UTF-16 arrives one code unit per record; a surrogate pair becomes one
// character when its second half goes down.
void X11InputSystem::Private::unicode(std::uint16_t unit, bool up)
{
    if (up) {
        const auto down = unicodeKeysDown.find(unit);
        if (down == unicodeKeysDown.end())
            return;
        key(down->second, false);
        spare.release(down->second);
        unicodeKeysDown.erase(down);
        return;
    }

    const std::uint32_t codePoint = utf16.add(unit);
    if (!codePoint)
        return;

    const std::uint32_t keysym = KeysymTables::codePointKeysym(codePoint);
    if (!keysym)
        return;
    if (const unsigned keycode = pressSpare(keysym))
        unicodeKeysDown[unit] = keycode;
}

// Presses a spare keycode lent the keysym; 0 when none is free.
unsigned X11InputSystem::Private::pressSpare(std::uint32_t keysym)
{
    const unsigned keycode = spare.acquire(keysym);
    if (!keycode) {
        qCWarning(lcInputX11, "No spare keycode is free to type keysym 0x%x.", keysym);
        return 0;
    }
    // A spare key types its keysym on either level, but clients capitalise
    // the keysym of a key pressed under Caps Lock: the lock is lifted for
    // the press alone.
    XkbStateRec state;
    const bool capsLocked = XkbGetState(display, XkbUseCoreKbd, &state) == Success
            && (state.locked_mods & LockMask);
    if (capsLocked)
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    key(keycode, true);
    if (capsLocked)
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    return keycode;
}

void X11InputSystem::Private::key(unsigned keycode, bool down)
{
    if (int(keycode) < minKeycode || int(keycode) > maxKeycode)
        return;
    XTestFakeKeyEvent(display, keycode, down, CurrentTime);
}

#include "inputsystem_wlroots_linux.h"

#include "keysymtables_linux.h"
#include "sparecharacters_linux.h"
#include "utf16joiner.h"
#include "virtualkeymap_linux.h"
#include "seatkeyboard_linux.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcInputWlroots, "nolu.input.wlroots")

namespace {

// evdev codes (linux/input-event-codes.h).
constexpr std::uint32_t ButtonLeft = 0x110;
constexpr std::uint32_t ButtonRight = 0x111;
constexpr std::uint32_t KeysymShiftL = 0xffe1;
// The pointer manager's version 2 only adds a way to confine the pointer to
// one output, which the phone's relative motion must not be.
constexpr std::uint32_t PointerManagerVersion = 1;
constexpr std::uint32_t KeyboardManagerVersion = 1;
constexpr std::uint32_t SeatVersion = 1;
// milliseconds
constexpr int ConnectTimeoutMs = 1000;
constexpr int GoodbyeTimeoutMs = 500;
// After the last character typed through a spare keycode, the layout's own
// keymap comes back when nothing more came for this long.
constexpr int PutBackDelayMs = 1000;
// One notch of a wheel in the scroll distance clients expect of it, as
// libinput reports a wheel click.
constexpr int ScrollPerNotch = 15;
// Distinct characters named per run as ones nothing could type.
constexpr std::size_t MaxRefusedNamed = 32;

struct Globals
{
    std::uint32_t seatName = 0; // the first seat's: a desktop session has one
    zwlr_virtual_pointer_manager_v1 *pointerManager = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboardManager = nullptr;
};

const wl_registry_listener registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *globals = static_cast<Globals *>(data);
        if (!globals->seatName && std::strcmp(interface, wl_seat_interface.name) == 0) {
            globals->seatName = name;
        } else if (!globals->pointerManager
                   && std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
            globals->pointerManager = static_cast<zwlr_virtual_pointer_manager_v1 *>(wl_registry_bind(
                    registry, name, &zwlr_virtual_pointer_manager_v1_interface, std::min(version, PointerManagerVersion)));
        } else if (!globals->keyboardManager
                   && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
            globals->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1 *>(wl_registry_bind(
                    registry, name, &zwp_virtual_keyboard_manager_v1_interface, std::min(version, KeyboardManagerVersion)));
        }
    },
    [](void *, wl_registry *, uint32_t) {},
};

const wl_callback_listener doneListener = {
    [](void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; },
};

// Sends everything queued and waits for the compositor to have handled it,
// at most timeoutMs, dispatching only this wait's own queue, so it may run
// beside the event loop's reading in another thread.
bool roundtrip(wl_display *display, int timeoutMs)
{
    wl_event_queue *queue = wl_display_create_queue(display);
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), queue);
    wl_callback *callback = wl_display_sync(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    bool done = false;
    wl_callback_add_listener(callback, &doneListener, &done);
    QElapsedTimer elapsed;
    elapsed.start();
    bool failed = false;
    while (!done && !failed) {
        if (wl_display_prepare_read_queue(display, queue) != 0) {
            failed = wl_display_dispatch_queue_pending(display, queue) < 0;
            continue;
        }
        wl_display_flush(display);
        const int left = timeoutMs - int(elapsed.elapsed());
        pollfd readable = { wl_display_get_fd(display), POLLIN, 0 };
        if (left <= 0 || poll(&readable, 1, left) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        failed = wl_display_read_events(display) < 0
                || wl_display_dispatch_queue_pending(display, queue) < 0;
    }
    wl_callback_destroy(callback);
    wl_event_queue_destroy(queue);
    return done;
}

// Reads the globals of a fresh connection, which nothing else reads yet.
bool readGlobals(wl_display *display, wl_registry **registry, Globals *globals)
{
    *registry = wl_display_get_registry(display);
    wl_registry_add_listener(*registry, &registryListener, globals);
    wl_display_flush(display);
    QElapsedTimer elapsed;
    elapsed.start();
    // The first round trip lists the globals; binding them needs no answer.
    bool done = false;
    wl_callback *callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &doneListener, &done);
    while (!done) {
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                break;
        }
        wl_display_flush(display);
        const int left = ConnectTimeoutMs - int(elapsed.elapsed());
        pollfd readable = { wl_display_get_fd(display), POLLIN, 0 };
        if (left <= 0 || poll(&readable, 1, left) <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            break;
    }
    // Answered or not, the proxy is the client's to free.
    wl_callback_destroy(callback);
    return done;
}

std::uint32_t milliseconds()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return std::uint32_t(start.elapsed());
}

} // namespace

struct WlrootsInputSystem::Private : QObject
{
    ~Private() override;

    void mouse(const Input::Record &record);
    void button(std::uint32_t code, bool down);
    void key(const Input::Record &record);
    void unicode(std::uint16_t unit, bool up);
    void typeKeysym(std::uint32_t keysym, std::uint32_t codePoint = 0);
    void pressKey(std::uint32_t keycode, bool down);
    void sendModifiers(std::uint32_t depressed, std::uint32_t group = 0);
    bool ensureKeymap();
    void upload(const QByteArray &text);
    void putBack();
    void readKeymapEvents();
    void seatKeymap(const QByteArray &text);
    void read();
    void end();
    void releaseAll();

    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    Globals globals;
    // The seat and its keyboard, whose keymap events tell the layout; they
    // are dispatched under the mutex only, from their own queue.
    wl_event_queue *keymapQueue = nullptr;
    wl_seat *seat = nullptr;
    std::unique_ptr<SeatKeyboard> seatKeyboard;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    QSocketNotifier *notifier = nullptr;
    QTimer *putBackTimer = nullptr;

    // Guards everything below and every request.
    std::mutex mutex;
    Input::Availability state = Input::Availability::Ready;
    std::shared_ptr<const VirtualKeymap> layout; // the user's; null until known
    QByteArray uploaded;                         // the keymap the keyboard has; empty: none or unknown
    bool sparesUploaded = false;                 // uploaded carries lent characters
    SpareCharacters spare;
    std::uint32_t depressedSent = 0;
    std::uint32_t groupSent = 0;
    bool modifiersKnown = false; // false: the compositor may have set others since
    std::set<std::uint32_t> keysDown;    // XKB keycodes of keys held, characters never among them
    std::set<std::uint32_t> buttonsDown; // evdev codes
    int wheelRemainder = 0;
    Utf16Joiner utf16;
    bool shiftDown = false; // by a Shift record, for the plain-text path
    std::set<std::uint32_t> refusedNamed;

    std::mutex listenerMutex;
    std::function<void()> listener;
};

bool WlrootsInputSystem::offered()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return false;
    wl_registry *registry = nullptr;
    Globals globals;
    const bool answered = readGlobals(display, &registry, &globals);
    const bool both = answered && globals.pointerManager && globals.keyboardManager && globals.seatName;
    if (globals.pointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(globals.pointerManager);
    if (globals.keyboardManager)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(globals.keyboardManager));
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return both;
}

std::shared_ptr<WlrootsInputSystem> WlrootsInputSystem::create()
{
    auto *d = new Private;
    d->display = wl_display_connect(nullptr);
    if (!d->display) {
        qCWarning(lcInputWlroots, "Cannot connect to the Wayland display.");
        delete d;
        return nullptr;
    }
    if (!readGlobals(d->display, &d->registry, &d->globals) || !d->globals.seatName || !d->globals.pointerManager
        || !d->globals.keyboardManager) {
        qCWarning(lcInputWlroots, "The Wayland display offers no virtual pointer and keyboard.");
        delete d;
        return nullptr;
    }
    // The seat is bound on the keymap's queue, so that its keyboard, made
    // from it, is on that queue too.
    d->keymapQueue = wl_display_create_queue(d->display);
    auto *registry = static_cast<wl_registry *>(wl_proxy_create_wrapper(d->registry));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(registry), d->keymapQueue);
    d->seat = static_cast<wl_seat *>(wl_registry_bind(registry, d->globals.seatName, &wl_seat_interface, SeatVersion));
    wl_proxy_wrapper_destroy(registry);
    // Without a window this connection's keyboard never has the focus: it
    // hears the keymap alone.
    d->seatKeyboard = std::make_unique<SeatKeyboard>(d->seat, SeatVersion,
                                                     [d](const QByteArray &text) { d->seatKeymap(text); });
    d->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d->globals.pointerManager, d->seat);
    d->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d->globals.keyboardManager, d->seat);
    wl_display_flush(d->display);

    d->notifier = new QSocketNotifier(wl_display_get_fd(d->display), QSocketNotifier::Read, d);
    QObject::connect(d->notifier, &QSocketNotifier::activated, d, [d] { d->read(); });
    d->putBackTimer = new QTimer(d);
    d->putBackTimer->setSingleShot(true);
    d->putBackTimer->setInterval(PutBackDelayMs);
    QObject::connect(d->putBackTimer, &QTimer::timeout, d, [d] { d->putBack(); });
    return std::shared_ptr<WlrootsInputSystem>(new WlrootsInputSystem(d));
}

WlrootsInputSystem::WlrootsInputSystem(Private *data)
    : d(data)
{
}

// Whatever is still held goes up before the devices go, and the compositor
// is given the time to read it: it drops a client that hung up without
// reading what it had sent.
WlrootsInputSystem::~WlrootsInputSystem()
{
    {
        std::lock_guard<std::mutex> locker(d->mutex);
        if (d->state == Input::Availability::Ready) {
            d->releaseAll();
            zwlr_virtual_pointer_v1_destroy(d->pointer);
            zwp_virtual_keyboard_v1_destroy(d->keyboard);
            d->pointer = nullptr;
            d->keyboard = nullptr;
            roundtrip(d->display, GoodbyeTimeoutMs);
        }
        d->state = Input::Availability::Ended;
    }
    if (d->thread() == QThread::currentThread())
        delete d;
    else
        d->deleteLater();
}

WlrootsInputSystem::Private::~Private()
{
    delete notifier;
    if (pointer)
        zwlr_virtual_pointer_v1_destroy(pointer);
    if (keyboard)
        zwp_virtual_keyboard_v1_destroy(keyboard);
    if (globals.pointerManager)
        zwlr_virtual_pointer_manager_v1_destroy(globals.pointerManager);
    if (globals.keyboardManager)
        wl_proxy_destroy(reinterpret_cast<wl_proxy *>(globals.keyboardManager));
    seatKeyboard.reset();
    if (seat)
        wl_seat_destroy(seat);
    if (keymapQueue)
        wl_event_queue_destroy(keymapQueue);
    if (registry)
        wl_registry_destroy(registry);
    if (display)
        wl_display_disconnect(display);
}

Input::Availability WlrootsInputSystem::availability()
{
    std::lock_guard<std::mutex> locker(d->mutex);
    return d->state;
}

void WlrootsInputSystem::setAvailabilityListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> locker(d->listenerMutex);
    d->listener = std::move(listener);
}

void WlrootsInputSystem::sendInput(const std::vector<Input::Record> &batch)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    if (d->state != Input::Availability::Ready)
        return;
    if (std::any_of(batch.begin(), batch.end(),
                    [](const Input::Record &record) { return record.type != Input::Record::Mouse; }))
        d->readKeymapEvents();
    for (const Input::Record &record : batch) {
        if (record.type == Input::Record::Mouse)
            d->mouse(record);
        else
            d->key(record);
    }
    // Never waits: a compositor that reads nothing for long enough makes
    // the library give the connection up, which ends input below.
    if (wl_display_flush(d->display) < 0 && errno != EAGAIN)
        qCDebug(lcInputWlroots, "Input could not be sent to the Wayland display: %s", std::strerror(errno));
}

bool WlrootsInputSystem::postMessage(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    qCDebug(lcInputWlroots, "Window message 0x%x has no counterpart on this desktop.", unsigned(message));
    return false;
}

// Motion is relative, as the phone sends it, so the pointer crosses from
// one output to the next as a mouse's would; each record is one frame.
void WlrootsInputSystem::Private::mouse(const Input::Record &record)
{
    const std::uint32_t time = milliseconds();
    if ((record.dwFlags & Input::MouseMove) && (record.dx || record.dy)) {
        zwlr_virtual_pointer_v1_motion(pointer, time, wl_fixed_from_int(record.dx), wl_fixed_from_int(record.dy));
        zwlr_virtual_pointer_v1_frame(pointer);
    }
    if (record.dwFlags & Input::MouseLeftDown)
        button(ButtonLeft, true);
    if (record.dwFlags & Input::MouseLeftUp)
        button(ButtonLeft, false);
    if (record.dwFlags & Input::MouseRightDown)
        button(ButtonRight, true);
    if (record.dwFlags & Input::MouseRightUp)
        button(ButtonRight, false);
    if (record.dwFlags & Input::MouseWheel) {
        wheelRemainder += record.mouseData;
        const int notches = wheelRemainder / Input::WheelNotch;
        wheelRemainder -= notches * Input::WheelNotch;
        if (notches != 0) {
            // Positive wheel units turn the wheel away from the user, which
            // scrolls up: negative on Wayland's vertical axis.
            zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
            zwlr_virtual_pointer_v1_axis_discrete(pointer, time, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                                  wl_fixed_from_int(-notches * ScrollPerNotch), -notches);
            zwlr_virtual_pointer_v1_frame(pointer);
        }
    }
}

void WlrootsInputSystem::Private::button(std::uint32_t code, bool down)
{
    // A release of what is not down, or a second press, would reach
    // clients as such.
    if (down == (buttonsDown.count(code) > 0))
        return;
    if (down)
        buttonsDown.insert(code);
    else
        buttonsDown.erase(code);
    zwlr_virtual_pointer_v1_button(pointer, milliseconds(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
}

void WlrootsInputSystem::Private::key(const Input::Record &record)
{
    const bool up = record.dwFlags & Input::KeyUp;
    if (record.dwFlags & Input::KeyUnicode) {
        unicode(record.wScan, up);
        return;
    }
    if (!ensureKeymap())
        return;
    if (record.dwFlags & Input::KeyScanCode) {
        const bool extended = record.dwFlags & Input::KeyExtendedKey;
        if (const std::uint32_t keycode = KeysymTables::scanCodeKeycode(record.wScan, extended))
            pressKey(keycode, !up);
        else
            qCDebug(lcInputWlroots, "Scan code 0x%x%s has no key.", record.wScan, extended ? " (extended)" : "");
        return;
    }
    // The plain-text path names a US key position and means its character,
    // which the layout may put elsewhere: typed whole as it goes down.
    if (const std::uint32_t keysym = KeysymTables::characterKeysym(record.wVk, shiftDown)) {
        if (!up)
            typeKeysym(keysym);
        return;
    }
    const KeysymTables::VirtualKey virtualKey = KeysymTables::virtualKey(record.wVk);
    if (!virtualKey.keysym) {
        qCDebug(lcInputWlroots, "Virtual key 0x%x has no key.", record.wVk);
        return;
    }
    if (virtualKey.keysym == KeysymShiftL)
        shiftDown = !up;
    const VirtualKeymap::Key found = layout->find(virtualKey.keysym, 0);
    pressKey(found.keycode ? found.keycode : virtualKey.keycode, !up);
}

// UTF-16 arrives one code unit per record; a surrogate pair becomes one
// character when its second half goes down. Characters are typed whole as
// they go down, so none is ever left held; their releases have nothing to do.
void WlrootsInputSystem::Private::unicode(std::uint16_t unit, bool up)
{
    if (up)
        return;
    const std::uint32_t codePoint = utf16.add(unit);
    if (!codePoint)
        return;
    const std::uint32_t keysym = KeysymTables::codePointKeysym(codePoint);
    if (keysym && ensureKeymap())
        typeKeysym(keysym, codePoint);
}

// The layout's key at its level, the modifiers that reach the level set for
// the press alone: on wlroots a virtual keyboard's modifier keys change no
// modifier state, only its modifiers request does. Its locked modifiers are
// always none, so Caps Lock cannot turn a typed character into another (a
// physical keyboard's Caps Lock is that keyboard's own). A character the
// layout lacks gets a spare keycode, in a keymap of the layout plus the
// characters lent, uploaded when the one the keyboard has lacks it.
void WlrootsInputSystem::Private::typeKeysym(std::uint32_t keysym, std::uint32_t codePoint)
{
    const VirtualKeymap::Key key = codePoint ? layout->findCharacter(codePoint, keysym, 0) : layout->find(keysym, 0);
    std::uint32_t keycode = key.keycode;
    std::uint32_t modifiers = key.modifiers;
    if (!keycode) {
        keycode = spare.keycodeOf(keysym);
        if (!keycode || !sparesUploaded) {
            if (!keycode)
                keycode = spare.lend(keysym, std::int64_t(milliseconds()));
            if (!keycode) {
                if (refusedNamed.size() < MaxRefusedNamed && refusedNamed.insert(keysym).second)
                    qCWarning(lcInputWlroots, "Keysym 0x%x is left out: the keyboard layout lacks it and too many "
                                              "other characters it lacks came just before.", keysym);
                return;
            }
            upload(layout->withSpares(spare.lent()));
            sparesUploaded = true;
        }
        modifiers = 0;
        QMetaObject::invokeMethod(this, [this] { putBackTimer->start(); }, Qt::QueuedConnection);
    }
    const std::uint32_t held = depressedSent;
    sendModifiers(modifiers, key.keycode ? key.group : 0);
    const std::uint32_t time = milliseconds();
    zwp_virtual_keyboard_v1_key(keyboard, time, keycode - KeysymTables::EvdevOffset, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard, time, keycode - KeysymTables::EvdevOffset, WL_KEYBOARD_KEY_STATE_RELEASED);
    sendModifiers(held);
}

void WlrootsInputSystem::Private::pressKey(std::uint32_t keycode, bool down)
{
    if (down == (keysDown.count(keycode) > 0))
        return;
    if (down)
        keysDown.insert(keycode);
    else
        keysDown.erase(keycode);
    zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), keycode - KeysymTables::EvdevOffset,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    sendModifiers(layout->modifiersOf({ keysDown.cbegin(), keysDown.cend() }));
}

// The group travels with the modifiers: a character of another group of
// the layout is typed in that group, and the keyboard returns to the first.
// After the compositor set a keymap the state is sent whatever it was: Sway
// locks Caps Lock on every keyboard, this one included, as it applies a
// configuration that says "xkb_capslock enabled".
void WlrootsInputSystem::Private::sendModifiers(std::uint32_t depressed, std::uint32_t group)
{
    if (modifiersKnown && depressed == depressedSent && group == groupSent)
        return;
    depressedSent = depressed;
    groupSent = group;
    modifiersKnown = true;
    zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, 0, group);
}

// A key before the first keymap is a protocol error that ends the
// connection: the keyboard gets the layout, or the XKB defaults, first.
bool WlrootsInputSystem::Private::ensureKeymap()
{
    if (!layout || !layout->isValid()) {
        auto defaults = std::make_shared<const VirtualKeymap>(VirtualKeymap::defaultText());
        if (!defaults->isValid()) {
            qCWarning(lcInputWlroots, "No keyboard layout is known or can be made; keys are left out.");
            return false;
        }
        layout = std::move(defaults);
        spare.reset(layout->spareKeycodes());
        sparesUploaded = false;
    }
    if (uploaded.isEmpty()) {
        upload(layout->text());
        sparesUploaded = false;
        spare.clear();
    }
    return true;
}

// The compositor maps the keymap and reads it as one string, its
// terminating zero included.
void WlrootsInputSystem::Private::upload(const QByteArray &text)
{
    QByteArray terminated = text;
    if (!terminated.endsWith('\0'))
        terminated.append('\0');
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, terminated.constData(), size_t(terminated.size())) != terminated.size()) {
        qCWarning(lcInputWlroots, "The keymap could not be handed over: %s", std::strerror(errno));
        if (fd >= 0)
            close(fd);
        return;
    }
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(terminated.size()));
    close(fd); // the request carries a copy
    uploaded = text;
    // A new keymap starts with no modifier held or locked, in its first group.
    depressedSent = 0;
    groupSent = 0;
    modifiersKnown = true;
    if (!keysDown.empty())
        sendModifiers(layout->modifiersOf({ keysDown.cbegin(), keysDown.cend() }));
}

void WlrootsInputSystem::Private::putBack()
{
    std::lock_guard<std::mutex> locker(mutex);
    if (state != Input::Availability::Ready || !sparesUploaded || !layout)
        return;
    upload(layout->text());
    sparesUploaded = false;
    spare.clear();
    wl_display_flush(display);
}

// The compositor sets a keyboard's keymap whenever it likes (Sway does on
// reloading its configuration, on every keyboard), and tells it to every
// client's keyboard, this connection's too, before it reads any request
// that comes after. Reading what has arrived before each batch of keys,
// without waiting, makes every key sent after the compositor's change go
// with it: the layout followed, the keyboard given its keymap again, lent
// characters and all. Only a change the compositor makes while the keys
// are on their way can still meet them, as it would meet a person typing.
// Called with the mutex held, in any thread.
void WlrootsInputSystem::Private::readKeymapEvents()
{
    while (wl_display_prepare_read_queue(display, keymapQueue) != 0) {
        if (wl_display_dispatch_queue_pending(display, keymapQueue) < 0)
            return;
    }
    pollfd readable = { wl_display_get_fd(display), POLLIN, 0 };
    if (poll(&readable, 1, 0) <= 0) {
        wl_display_cancel_read(display);
        return;
    }
    // A failed read is the notifier's to find: the descriptor stays readable.
    if (wl_display_read_events(display) == 0)
        wl_display_dispatch_queue_pending(display, keymapQueue);
}

// The seat's keymap is the last keyboard's that typed: the user's, or this
// keyboard's own, lent characters and all, or the one the compositor set
// on it anew. Called with the mutex held.
void WlrootsInputSystem::Private::seatKeymap(const QByteArray &text)
{
    auto reported = std::make_shared<const VirtualKeymap>(text);
    if (!reported->isValid())
        return;
    // Whatever set it may have set the modifiers too.
    modifiersKnown = false;
    // The compositor tells every client the keymap it was given, this one
    // included, lent characters and all, however late.
    if (layout && (reported->text() == uploaded || layout->lendsSparesIn(*reported)))
        return;
    if (!layout || reported->text() != layout->text()) {
        layout = std::move(reported);
        spare.reset(layout->spareKeycodes());
    } else {
        spare.clear();
    }
    // Not the keymap the keyboard was given: it goes again before the next
    // key.
    uploaded.clear();
    sparesUploaded = false;
}

void WlrootsInputSystem::Private::read()
{
    bool failed = false;
    while (!failed && wl_display_prepare_read(display) != 0)
        failed = wl_display_dispatch_pending(display) < 0;
    if (!failed)
        failed = wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0;
    if (!failed) {
        std::lock_guard<std::mutex> locker(mutex);
        failed = wl_display_dispatch_queue_pending(display, keymapQueue) < 0;
        // The keyboard asked for as the seat gains one.
        if (!failed && state == Input::Availability::Ready)
            wl_display_flush(display);
    }
    if (failed)
        end();
}

void WlrootsInputSystem::Private::end()
{
    notifier->setEnabled(false);
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (state == Input::Availability::Ended)
            return;
        const int error = wl_display_get_error(display);
        qCWarning(lcInputWlroots, "The Wayland display closed the input connection%s%s.", error ? ": " : "",
                  error ? std::strerror(error) : "");
        state = Input::Availability::Ended;
    }
    std::lock_guard<std::mutex> locker(listenerMutex);
    if (listener)
        listener();
}

void WlrootsInputSystem::Private::releaseAll()
{
    for (std::uint32_t code : std::set<std::uint32_t>(buttonsDown))
        button(code, false);
    for (std::uint32_t keycode : std::set<std::uint32_t>(keysDown))
        pressKey(keycode, false);
}

#include "inputsystem_portal_linux.h"

#include "eisender_linux.h"
#include "keymapreach_linux.h"
#include "keysymtables_linux.h"
#include "monotonicclock.h"
#include "portalinputqueue_linux.h"
#include "remotedesktopportal_linux.h"
#include "remotedesktopsession_linux.h"
#include "utf16joiner.h"
#include "waylandkeymap_linux.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <map>
#include <mutex>
#include <set>

Q_LOGGING_CATEGORY(lcInputPortal, "nolu.input.portal")

namespace {

// evdev button codes (linux/input-event-codes.h).
constexpr int ButtonLeft = 0x110;
constexpr int ButtonRight = 0x111;
constexpr uint Pressed = 1;
constexpr uint Released = 0;
constexpr uint VerticalAxis = 0;
// pixels; what one notch of a wheel scrolls on KWin (libinput's 15 degrees)
constexpr int KWinNotch = 15;
// milliseconds; a portal that has not answered a notify call by then is
// taken to have lost it, so that input does not stop for good behind it.
constexpr int NotifyTimeout = 5000;
// Distinct characters named per session as ones the layout cannot type; a
// phone could otherwise fill the log with every code point there is.
constexpr std::size_t MaxUntypeableNamed = 32;
// milliseconds; how long a connection to the compositor that ends may take
// to deliver what was written to it before it closes.
constexpr int EiDrainTimeout = 250;
// milliseconds; how soon events held back by a compositor that reads
// slowly are offered again.
constexpr int EiRetryInterval = 1;

// The locale whose compose table the desktop's applications use, as the C
// library would choose it.
QByteArray composeLocale()
{
    for (const char *name : { "LC_ALL", "LC_CTYPE", "LANG" }) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty())
            return value;
    }
    return QByteArrayLiteral("C");
}

} // namespace

// Hears the portal's answers to notify calls in a thread of its own, so
// that a busy GUI thread never holds input back.
class PortalReplyReceiver : public QObject
{
    Q_OBJECT

public:
    explicit PortalReplyReceiver(std::function<void(bool)> answered)
        : answered(std::move(answered))
    {
    }

public Q_SLOTS:
    void replied() { answered(true); }
    void failed(const QDBusError &) { answered(false); }

private:
    std::function<void(bool)> answered;
};

// Watches the connection to the compositor's input server in the reply
// thread, and offers held-back events again when the compositor has caught
// up. Created, used and deleted in that thread only.
class EiPump : public QObject
{
public:
    EiPump(std::function<void()> readable, std::function<void()> retry)
        : readable(std::move(readable))
        , retryTimer(this) // a child, so that it moves to the pump's thread with it
    {
        retryTimer.setSingleShot(true);
        retryTimer.setInterval(EiRetryInterval);
        QObject::connect(&retryTimer, &QTimer::timeout, this, std::move(retry));
    }

    void watch(int descriptor)
    {
        notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, this, [this] { readable(); });
    }
    // Also from within the notifier's own signal: it goes once that is over.
    void unwatch()
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        retryTimer.stop();
    }
    void retrySoon()
    {
        if (!retryTimer.isActive())
            retryTimer.start();
    }

private:
    std::function<void()> readable;
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer retryTimer;
};

struct PortalInputSystem::Private
{
    explicit Private(const QDBusConnection &connection)
        : bus(connection)
    {
    }

    void mouse(const Input::Record &record);
    void keyboard(const Input::Record &record);
    void unicode(std::uint16_t unit, bool up);
    void untypeable(std::uint32_t codePoint);
    void push(PortalNotification::Kind kind, int code, int value, bool character = false);
    const KeymapReach *reach() const { return ei ? eiKeymap.get() : keymap.get(); }
    int group() const { return ei ? eiGroup : keyboardGroup; }
    void sendNext();
    void sendToCompositor();
    void sendKeysymToCompositor(std::uint32_t keysym, bool pressed, bool character);
    void onCompositorReadable();
    void adoptInputSocket(int socket);
    void retire(std::unique_ptr<EiSender> sender);
    void onAnswered(quint64 sentIn, bool replied);
    void renewReplies();
    void onSessionChanged();

    QDBusConnection bus;
    const PortalInputSystem::WheelCall wheelCall
        = PortalInputSystem::wheelCallFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    RemoteDesktopSession *session = nullptr; // lives in the creating thread
    WaylandKeymap *keymapSource = nullptr;   // lives in the creating thread; none in tests
    QThread replyThread;
    PortalReplyReceiver *replies = nullptr;  // lives in replyThread; one per session
    EiPump *pump = nullptr;                  // lives in replyThread

    // Guards everything below, and each batch while it is queued.
    std::mutex mutex;
    Input::Availability state = Input::Availability::Waiting;
    QString sessionHandle;
    int wheelRemainder = 0; // wheel units not yet sent as a notch
    Utf16Joiner utf16;
    std::map<std::uint16_t, std::uint32_t> unicodeKeysDown; // code unit -> keysym
    PortalInputQueue queue;
    bool inFlight = false;   // a notify call awaits its answer
    quint64 generation = 0;  // counts sessions, so a late answer of an ended one is ignored
    bool overflowTold = false;
    std::shared_ptr<const KeymapReach> keymap; // null until the compositor's arrives
    int keyboardGroup = -1;
    std::set<std::uint32_t> untypeableNamed; // this session's, bounded
    bool untypeableSilenced = false;
    // The compositor's input server, where the session has a connection to
    // it; the portal's notify calls are refused then. Its keyboard brings
    // its own keymap, and tells its group: a new device starts in the first.
    std::unique_ptr<EiSender> ei;
    std::shared_ptr<const KeymapReach> eiKeymap;
    int eiGroup = 0;
    std::uint32_t eiLockedModifiers = 0;
    std::map<std::uint32_t, std::uint32_t> eiKeysDown; // key symbol -> the evdev key pressed for it

    std::mutex listenerMutex;
    std::function<void()> listener;
};

std::shared_ptr<PortalInputSystem> PortalInputSystem::create()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcInputPortal, "There is no D-Bus session bus to reach the desktop portal.");
        return nullptr;
    }
    auto system = std::make_shared<PortalInputSystem>(bus);
    std::unique_ptr<WaylandKeymap> keymap = WaylandKeymap::connectToDisplay();
    if (keymap) {
        PortalInputSystem *target = system.get();
        QObject::connect(keymap.get(), &WaylandKeymap::keymapChanged, keymap.get(),
                         [target](const QByteArray &text) { target->setKeymap(text); });
        QObject::connect(keymap.get(), &WaylandKeymap::groupChanged, keymap.get(),
                         [target](int group) { target->setKeyboardGroup(group); });
        system->d->keymapSource = keymap.release();
    }
    return system;
}

PortalInputSystem::PortalInputSystem(const QDBusConnection &bus, std::shared_ptr<const MonotonicClock> clock)
    : d(std::make_unique<Private>(bus))
{
    d->replyThread.setObjectName(QStringLiteral("portal replies"));
    d->replyThread.start();
    d->renewReplies();
    Private *data = d.get();
    d->pump = new EiPump([data] { data->onCompositorReadable(); },
                         [data] {
                             std::lock_guard<std::mutex> locker(data->mutex);
                             data->sendToCompositor();
                         });
    d->pump->moveToThread(&d->replyThread);

    d->session = new RemoteDesktopSession(bus, clock ? std::move(clock) : systemMonotonicClock());
    QObject::connect(d->session, &RemoteDesktopSession::availabilityChanged, d->session,
                     [data = d.get()] { data->onSessionChanged(); });
    d->session->start();
}

PortalInputSystem::~PortalInputSystem()
{
    d->session->disconnect();
    d->replyThread.quit();
    d->replyThread.wait();
    delete d->replies;
    delete d->pump;
    // What was written to the compositor reaches it before the session
    // closes.
    if (d->ei) {
        d->ei->drain(EiDrainTimeout);
        d->ei.reset();
    }
    // The session closes itself as it goes; its own thread must delete it,
    // and the keymap's connection too.
    if (d->session->thread() == QThread::currentThread())
        delete d->session;
    else
        d->session->deleteLater();
    if (d->keymapSource) {
        d->keymapSource->disconnect();
        if (d->keymapSource->thread() == QThread::currentThread())
            delete d->keymapSource;
        else
            d->keymapSource->deleteLater();
    }
}

void PortalInputSystem::Private::onSessionChanged()
{
    std::unique_ptr<EiSender> previous;
    int inputSocket = -1;
    {
        std::lock_guard<std::mutex> locker(mutex);
        previous = std::move(ei);
        eiKeymap.reset();
        eiGroup = 0;
        eiLockedModifiers = 0;
        eiKeysDown.clear();
        state = session->availability();
        if (state == Input::Availability::Ready)
            inputSocket = session->takeInputSocket();
        sessionHandle = session->handle();
        // Whatever was half typed or queued belonged to the session that
        // ended; an answer still on its way belongs to it as well.
        wheelRemainder = 0;
        utf16.reset();
        unicodeKeysDown.clear();
        queue.clear();
        inFlight = false;
        ++generation;
        renewReplies();
        overflowTold = false;
        untypeableNamed.clear();
        untypeableSilenced = false;
    }
    if (previous)
        retire(std::move(previous));
    if (inputSocket >= 0)
        adoptInputSocket(inputSocket);
    std::lock_guard<std::mutex> locker(listenerMutex);
    if (listener)
        listener();
}

Input::Availability PortalInputSystem::availability()
{
    std::lock_guard<std::mutex> locker(d->mutex);
    return d->state;
}

void PortalInputSystem::setAvailabilityListener(std::function<void()> listener)
{
    std::lock_guard<std::mutex> locker(d->listenerMutex);
    d->listener = std::move(listener);
}

// The portal runs each incoming call in a thread of its own, so calls sent
// without waiting reach the desktop in any order: a release could overtake
// its press and leave the button held. One call at a time is on its way;
// what comes meanwhile queues, and the mutex keeps another thread's batch
// from falling in between. Nothing here waits: the next call leaves from
// the thread that hears the answer.
void PortalInputSystem::sendInput(const std::vector<Input::Record> &batch)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    if (d->state != Input::Availability::Ready)
        return;
    for (const Input::Record &record : batch) {
        if (record.type == Input::Record::Mouse)
            d->mouse(record);
        else
            d->keyboard(record);
    }
    if (d->ei)
        d->sendToCompositor();
    else if (!d->inFlight)
        d->sendNext();
}

// Reading the keymap and probing its compose sequences takes a few
// milliseconds: done before the lock, so input is not held up meanwhile.
void PortalInputSystem::setKeymap(const QByteArray &xkbText)
{
    auto reach = std::make_shared<const KeymapReach>(xkbText, composeLocale());
    if (!reach->isValid()) {
        qCWarning(lcInputPortal, "The compositor's keymap could not be read; characters go as they are.");
        reach.reset();
    }
    std::lock_guard<std::mutex> locker(d->mutex);
    d->keymap = std::move(reach);
}

void PortalInputSystem::setKeyboardGroup(int group)
{
    std::lock_guard<std::mutex> locker(d->mutex);
    d->keyboardGroup = group;
}

PortalInputSystem::WheelCall PortalInputSystem::wheelCallFor(const QString &currentDesktop)
{
    const QStringList names = currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    return names.contains(QLatin1String("KDE"), Qt::CaseInsensitive) ? WheelCall::Smooth : WheelCall::Discrete;
}

// No window messages on Wayland: the hot-key gesture does nothing on this
// desktop.
bool PortalInputSystem::postMessage(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    qCDebug(lcInputPortal, "Window message 0x%x has no counterpart on this desktop.", unsigned(message));
    return false;
}

// Motion is only ever relative: every record a phone or the remote desktop
// client brings moves the pointer by deltas, and none names a place on the
// screen. So NotifyPointerMotionAbsolute is never called; it would need a
// screen-cast stream as well, which KDE's portal insists on (it answers
// "Invalid position" without one) and which input alone does not open.
void PortalInputSystem::Private::mouse(const Input::Record &record)
{
    if (record.dwFlags & Input::MouseMove) {
        PortalNotification motion;
        motion.dx = record.dx;
        motion.dy = record.dy;
        queue.push(motion);
    }
    if (record.dwFlags & Input::MouseLeftDown)
        push(PortalNotification::Button, ButtonLeft, Pressed);
    if (record.dwFlags & Input::MouseLeftUp)
        push(PortalNotification::Button, ButtonLeft, Released);
    if (record.dwFlags & Input::MouseRightDown)
        push(PortalNotification::Button, ButtonRight, Pressed);
    if (record.dwFlags & Input::MouseRightUp)
        push(PortalNotification::Button, ButtonRight, Released);
    if (record.dwFlags & Input::MouseWheel) {
        // Whole notches leave, what is left of one waits for the next record.
        wheelRemainder += record.mouseData;
        const int notches = wheelRemainder / Input::WheelNotch;
        wheelRemainder -= notches * Input::WheelNotch;
        // Positive wheel units turn the wheel away from the user, which
        // the portal's axis counts as negative steps (scrolling up).
        if (notches != 0)
            push(PortalNotification::Axis, VerticalAxis, -notches);
    }
}

// Keys go by keysym, so the compositor finds them in whatever layout the
// user has; only scan codes name a physical key. Keysyms are the X
// protocol's numbers on Wayland desktops too.
void PortalInputSystem::Private::keyboard(const Input::Record &record)
{
    const bool up = record.dwFlags & Input::KeyUp;
    if (record.dwFlags & Input::KeyUnicode) {
        unicode(record.wScan, up);
        return;
    }
    if (record.dwFlags & Input::KeyScanCode) {
        const bool extended = record.dwFlags & Input::KeyExtendedKey;
        const std::uint32_t keycode = KeysymTables::scanCodeKeycode(record.wScan, extended);
        if (keycode)
            push(PortalNotification::Keycode, int(keycode - KeysymTables::EvdevOffset), up ? Released : Pressed);
        else
            qCDebug(lcInputPortal, "Scan code 0x%x%s has no key.", record.wScan, extended ? " (extended)" : "");
        return;
    }
    const std::uint32_t keysym = KeysymTables::virtualKey(record.wVk).keysym;
    if (keysym)
        push(PortalNotification::Keysym, int(keysym), up ? Released : Pressed);
    else
        qCDebug(lcInputPortal, "Virtual key 0x%x has no key.", record.wVk);
}

// UTF-16 arrives one code unit per record; a surrogate pair becomes one
// character when its second half goes down, and goes up with that half.
// A character typed by a sequence goes down and up whole with the press, so
// that no part of it is held while the phone holds the character: its
// release then has nothing left to send.
void PortalInputSystem::Private::unicode(std::uint16_t unit, bool up)
{
    if (up) {
        const auto down = unicodeKeysDown.find(unit);
        if (down == unicodeKeysDown.end())
            return;
        push(PortalNotification::Keysym, int(down->second), Released);
        unicodeKeysDown.erase(down);
        return;
    }

    const std::uint32_t codePoint = utf16.add(unit);
    if (!codePoint)
        return;

    std::uint32_t keysym = KeysymTables::codePointKeysym(codePoint);
    if (!keysym)
        return;
    if (const KeymapReach *layout = reach()) {
        const std::vector<std::uint32_t> keysyms = layout->keysyms(codePoint, keysym, group());
        if (keysyms.empty()) {
            untypeable(codePoint);
            return;
        }
        if (keysyms.size() > 1) {
            for (std::uint32_t each : keysyms) {
                push(PortalNotification::Keysym, int(each), Pressed, true);
                push(PortalNotification::Keysym, int(each), Released, true);
            }
            return;
        }
        keysym = keysyms.front();
    }
    push(PortalNotification::Keysym, int(keysym), Pressed, true);
    // At most one entry per code unit, so the map stays bounded.
    unicodeKeysDown[unit] = keysym;
}

// The compositor would drop the key symbol and only say so in its own log;
// this says it where the user of the receiver looks.
void PortalInputSystem::Private::untypeable(std::uint32_t codePoint)
{
    if (untypeableSilenced || untypeableNamed.count(codePoint))
        return;
    if (untypeableNamed.size() >= MaxUntypeableNamed) {
        untypeableSilenced = true;
        qCWarning(lcInputPortal, "More characters the keyboard layout cannot type are left out; no more are named.");
        return;
    }
    untypeableNamed.insert(codePoint);
    const char32_t character = codePoint;
    qCWarning(lcInputPortal, "The keyboard layout cannot type '%s' (U+%04X), not even by dead keys or "
                             "Compose; it is left out. Add a layout that has it to type it.",
              qUtf8Printable(QString::fromUcs4(&character, 1)), codePoint);
}

void PortalInputSystem::Private::push(PortalNotification::Kind kind, int code, int value, bool character)
{
    PortalNotification notification;
    notification.kind = kind;
    notification.code = code;
    notification.value = value;
    notification.character = character;
    queue.push(notification);
}

// Every notify call takes the session, an empty options map and two values.
// Called with the mutex held and no call in flight.
void PortalInputSystem::Private::sendNext()
{
    if (queue.dropped() > 0 && !overflowTold) {
        overflowTold = true;
        qCWarning(lcInputPortal, "The desktop portal takes input more slowly than it comes; "
                                 "moves and unreleased presses are being dropped.");
    }
    while (!queue.isEmpty()) {
        const PortalNotification next = queue.take();
        QString method;
        QVariant first;
        QVariant second;
        switch (next.kind) {
        case PortalNotification::Motion:
            if (next.dx == 0 && next.dy == 0)
                continue;
            method = QStringLiteral("NotifyPointerMotion");
            first = next.dx;
            second = next.dy;
            break;
        case PortalNotification::Axis:
            if (next.value == 0)
                continue;
            if (wheelCall == WheelCall::Smooth) {
                // Only the vertical axis turns. KDE's back end hands KWin
                // the smooth value with its sign turned, so that negative
                // values scroll down.
                method = QStringLiteral("NotifyPointerAxis");
                first = 0.0;
                second = double(-next.value * KWinNotch);
                break;
            }
            method = QStringLiteral("NotifyPointerAxisDiscrete");
            first = uint(next.code);
            second = next.value;
            break;
        case PortalNotification::Button:
        case PortalNotification::Keysym:
        case PortalNotification::Keycode:
            method = next.kind == PortalNotification::Button ? QStringLiteral("NotifyPointerButton")
                : next.kind == PortalNotification::Keysym    ? QStringLiteral("NotifyKeyboardKeysym")
                                                             : QStringLiteral("NotifyKeyboardKeycode");
            first = next.code;
            second = uint(next.value);
            break;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                           Portal::RemoteDesktopInterface, method);
        call.setArguments({ QVariant::fromValue(QDBusObjectPath(sessionHandle)), QVariantMap(), first, second });
        // Input for a portal that has gone is dropped rather than starting one.
        call.setAutoStartService(false);
        if (bus.callWithCallback(call, replies, SLOT(replied()), SLOT(failed(QDBusError)), NotifyTimeout)) {
            inFlight = true;
            return;
        }
        // The bus has gone: nothing queued can reach the desktop.
        queue.clear();
        return;
    }
}

// Answers bound for the receiver of an ended session find it gone, or find
// it telling its own session's number.
void PortalInputSystem::Private::renewReplies()
{
    if (replies)
        replies->deleteLater();
    replies = new PortalReplyReceiver([this, sentIn = generation](bool replied) { onAnswered(sentIn, replied); });
    replies->moveToThread(&replyThread);
}

// The answer of the call in flight, in the reply thread. An error lets the
// next call go too: the portal has handled this one, one way or the other.
void PortalInputSystem::Private::onAnswered(quint64 sentIn, bool replied)
{
    std::lock_guard<std::mutex> locker(mutex);
    if (sentIn != generation || !inFlight)
        return;
    if (!replied)
        qCDebug(lcInputPortal, "The desktop portal refused an input call.");
    inFlight = false;
    if (state == Input::Availability::Ready)
        sendNext();
}

// Events leave in order, one frame each, as far as the compositor has
// devices for them and reads what it is sent: beyond MaxUnread bytes it has
// not read, the rest waits in the queue, where motion adds up. Called with
// the mutex held.
void PortalInputSystem::Private::sendToCompositor()
{
    if (queue.dropped() > 0 && !overflowTold) {
        overflowTold = true;
        qCWarning(lcInputPortal, "The compositor takes input more slowly than it comes; "
                                 "moves and unreleased presses are being dropped.");
    }
    while (ei && !queue.isEmpty()) {
        const PortalNotification::Kind kind = queue.front().kind;
        const EiSender::Route route = ei->route(kind == PortalNotification::Keysym ? PortalNotification::Keycode : kind);
        if (route == EiSender::Route::Later)
            return; // dispatch() sends the rest once the device has settled
        if (route == EiSender::Route::Never) {
            queue.take();
            continue;
        }
        if (ei->unread() > EiSender::MaxUnread) {
            QMetaObject::invokeMethod(pump, [target = pump] { target->retrySoon(); }, Qt::QueuedConnection);
            return;
        }
        const PortalNotification next = queue.take();
        if ((next.kind == PortalNotification::Motion && next.dx == 0 && next.dy == 0)
            || (next.kind == PortalNotification::Axis && next.value == 0))
            continue;
        if (next.kind == PortalNotification::Keysym)
            sendKeysymToCompositor(std::uint32_t(next.code), next.value != 0, next.character);
        else
            ei->send(next);
    }
}

// The compositor's input server takes keys, not key symbols: a symbol
// goes as the key that types it in the active group, with Shift or AltGr
// held around the press (not around the release, which may come much
// later, when the phone lets go of a held key). The release goes to the key
// the press went to, whatever the group or keymap by then. A character
// comes out as the phone sent it whatever the keyboard has locked, as far
// as the compositor tells its locks (mutter does from 49 on).
void PortalInputSystem::Private::sendKeysymToCompositor(std::uint32_t keysym, bool pressed, bool character)
{
    const auto key = [this](std::uint32_t evdevCode, bool down) {
        PortalNotification event;
        event.kind = PortalNotification::Keycode;
        event.code = int(evdevCode);
        event.value = down ? Pressed : Released;
        ei->send(event);
    };
    if (!pressed) {
        const auto down = eiKeysDown.find(keysym);
        if (down != eiKeysDown.end()) {
            key(down->second, false);
            eiKeysDown.erase(down);
        }
        return;
    }
    const KeymapReach::KeyStroke stroke = eiKeymap ? eiKeymap->keyStroke(keysym, eiGroup, character ? eiLockedModifiers : 0)
                                                   : KeymapReach::KeyStroke();
    if (!stroke.isValid()) {
        qCDebug(lcInputPortal, "Key symbol 0x%x has no key in the compositor's keymap.", keysym);
        return;
    }
    const auto evdev = [](std::uint32_t xkbKeycode) { return xkbKeycode - KeysymTables::EvdevOffset; };
    const auto tapCapsLock = [&] {
        if (stroke.capsLockKeycode) {
            key(evdev(stroke.capsLockKeycode), true);
            key(evdev(stroke.capsLockKeycode), false);
        }
    };
    tapCapsLock();
    for (std::uint32_t modifier : { stroke.shiftKeycode, stroke.altGrKeycode }) {
        if (modifier)
            key(evdev(modifier), true);
    }
    key(evdev(stroke.keycode), true);
    for (std::uint32_t modifier : { stroke.altGrKeycode, stroke.shiftKeycode }) {
        if (modifier)
            key(evdev(modifier), false);
    }
    tapCapsLock();
    // The queue lets at most MaxHeld keys count as held, so this stays as small.
    eiKeysDown[keysym] = evdev(stroke.keycode);
}

// In the reply thread. The keyboard's keymap is read under the lock, once
// per keyboard the compositor adds (a few milliseconds): characters typed
// meanwhile must not be looked up in no keymap or the last one.
void PortalInputSystem::Private::onCompositorReadable()
{
    std::unique_ptr<EiSender> gone;
    {
        std::lock_guard<std::mutex> locker(mutex);
        if (!ei)
            return;
        const EiSender::News news = ei->dispatch();
        if (news.group >= 0)
            eiGroup = news.group;
        if (news.lockedModifiers >= 0)
            eiLockedModifiers = std::uint32_t(news.lockedModifiers);
        if (news.keymapChanged) {
            auto reach = std::make_shared<const KeymapReach>(news.keymap, composeLocale());
            if (!reach->isValid()) {
                qCWarning(lcInputPortal, "The compositor's keyboard came without a keymap that can be read; "
                                         "only scan codes reach it.");
                reach.reset();
            }
            eiKeymap = std::move(reach);
        }
        if (news.disconnected)
            gone = std::move(ei); // nothing more can go; the session ends below
        else
            sendToCompositor();
    }
    if (gone) {
        pump->unwatch();
        gone.reset();
        QMetaObject::invokeMethod(session, [target = session] { target->endLostInput(); }, Qt::QueuedConnection);
    }
}

// Called in the session's thread, without the lock.
void PortalInputSystem::Private::adoptInputSocket(int socket)
{
    std::unique_ptr<EiSender> sender = EiSender::connect(socket);
    if (!sender) {
        qCWarning(lcInputPortal, "The compositor's input connection could not be set up; input is off.");
        QMetaObject::invokeMethod(session, [target = session] { target->endLostInput(); }, Qt::QueuedConnection);
        return;
    }
    const int descriptor = sender->eventDescriptor();
    {
        std::lock_guard<std::mutex> locker(mutex);
        ei = std::move(sender);
    }
    qCInfo(lcInputPortal, "Input goes straight to the compositor's input server (libei).");
    QMetaObject::invokeMethod(pump, [target = pump, descriptor] { target->watch(descriptor); }, Qt::QueuedConnection);
}

// The connection of a session that has ended is watched no more, and closes
// once the compositor has read what it was sent, in the reply thread, where
// the wait holds nothing else up.
void PortalInputSystem::Private::retire(std::unique_ptr<EiSender> sender)
{
    std::shared_ptr<EiSender> retired(std::move(sender));
    QMetaObject::invokeMethod(pump, [target = pump, retired] {
        target->unwatch();
        retired->drain(EiDrainTimeout);
    }, Qt::QueuedConnection);
}

#include "inputsystem_portal_linux.moc"

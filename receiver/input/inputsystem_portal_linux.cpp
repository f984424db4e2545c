#include "inputsystem_portal_linux.h"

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
#include <QThread>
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
    void push(PortalNotification::Kind kind, int code, int value);
    void sendNext();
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

    d->session = new RemoteDesktopSession(bus, clock ? std::move(clock) : systemMonotonicClock());
    QObject::connect(d->session, &RemoteDesktopSession::availabilityChanged, d->session,
                     [data = d.get()] { data->onSessionChanged(); });
    d->session->start();
}

PortalInputSystem::~PortalInputSystem()
{
    // The session closes itself as it goes; its own thread must delete it,
    // and the keymap's connection too.
    d->session->disconnect();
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
    d->replyThread.quit();
    d->replyThread.wait();
    delete d->replies;
}

void PortalInputSystem::Private::onSessionChanged()
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        state = session->availability();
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
    if (!d->inFlight)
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
    if (keymap) {
        const std::vector<std::uint32_t> keysyms = keymap->keysyms(codePoint, keysym, keyboardGroup);
        if (keysyms.empty()) {
            untypeable(codePoint);
            return;
        }
        if (keysyms.size() > 1) {
            for (std::uint32_t each : keysyms) {
                push(PortalNotification::Keysym, int(each), Pressed);
                push(PortalNotification::Keysym, int(each), Released);
            }
            return;
        }
        keysym = keysyms.front();
    }
    push(PortalNotification::Keysym, int(keysym), Pressed);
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

void PortalInputSystem::Private::push(PortalNotification::Kind kind, int code, int value)
{
    PortalNotification notification;
    notification.kind = kind;
    notification.code = code;
    notification.value = value;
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

#include "inputsystem_portal_linux.moc"

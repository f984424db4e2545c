#include "inputsystem_portal_linux.h"

#include "inputkeys_x11.h"
#include "remotedesktopportal_linux.h"
#include "remotedesktopsession_linux.h"
#include "utf16joiner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QThread>
#include <QVariantMap>

#include <map>
#include <mutex>

Q_LOGGING_CATEGORY(lcInputPortal, "nolu.input.portal")

namespace {

// evdev button codes (linux/input-event-codes.h).
constexpr int ButtonLeft = 0x110;
constexpr int ButtonRight = 0x111;
constexpr uint Pressed = 1;
constexpr uint Released = 0;
constexpr uint VerticalAxis = 0;
constexpr int WheelNotch = 120; // wheel units

} // namespace

struct PortalInputSystem::Private
{
    explicit Private(const QDBusConnection &connection)
        : bus(connection)
    {
    }

    void mouse(const Input::Record &record);
    void keyboard(const Input::Record &record);
    void unicode(std::uint16_t unit, bool up);
    void notify(const QString &method, const QVariant &first, const QVariant &second);
    void onSessionChanged();

    QDBusConnection bus;
    RemoteDesktopSession *session = nullptr; // lives in the creating thread

    // Guards everything below, and each batch while it goes out.
    std::mutex mutex;
    Input::Availability state = Input::Availability::Waiting;
    QString sessionHandle;
    int wheelRemainder = 0; // wheel units not yet sent as a notch
    Utf16Joiner utf16;
    std::map<std::uint16_t, std::uint32_t> unicodeKeysDown; // code unit -> keysym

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
    return std::make_shared<PortalInputSystem>(bus);
}

PortalInputSystem::PortalInputSystem(const QDBusConnection &bus)
    : d(std::make_unique<Private>(bus))
{
    d->session = new RemoteDesktopSession(bus);
    QObject::connect(d->session, &RemoteDesktopSession::availabilityChanged, d->session,
                     [data = d.get()] { data->onSessionChanged(); });
    d->session->start();
}

PortalInputSystem::~PortalInputSystem()
{
    // The session closes itself as it goes; its own thread must delete it.
    d->session->disconnect();
    if (d->session->thread() == QThread::currentThread())
        delete d->session;
    else
        d->session->deleteLater();
}

void PortalInputSystem::Private::onSessionChanged()
{
    {
        std::lock_guard<std::mutex> locker(mutex);
        state = session->availability();
        sessionHandle = session->handle();
        // Whatever was half typed belonged to the session that ended.
        if (state != Input::Availability::Ready) {
            wheelRemainder = 0;
            utf16.reset();
            unicodeKeysDown.clear();
        }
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

// The portal answers notify calls with nothing worth waiting for: each goes
// out without a round trip, so a move costs the receiver no latency. One
// connection delivers them in the order sent, and the mutex keeps another
// thread's batch from falling in between.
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
}

std::uintptr_t PortalInputSystem::messageExtraInfo()
{
    return 0; // portal input carries nothing of the kind
}

// The portal has no say over pointer acceleration, so these report it
// unsupported and the receiver leaves the pointer settings alone. The
// compositor applies its acceleration profile to physical devices; if one
// also accelerated the portal's motion, the phone's pointer would feel
// faster than elsewhere, and only the desktop's own settings could change it.
bool PortalInputSystem::mouseAcceleration(Input::MouseAcceleration &)
{
    return false;
}

bool PortalInputSystem::setMouseAcceleration(const Input::MouseAcceleration &)
{
    return false;
}

bool PortalInputSystem::mouseSpeed(int &)
{
    return false;
}

bool PortalInputSystem::setMouseSpeed(int)
{
    return false;
}

// The portal cannot tell whether the screen is blanked or locked, nor close
// anything. Input from the phone counts as user activity and wakes a blanked
// screen, but a locked one stays locked: the user unlocks at the computer.
bool PortalInputSystem::screenSaverRunning(bool &)
{
    return false;
}

// Wayland keeps the focused window to the compositor; nothing here needs it
// once the screen saver cannot be closed.
std::uintptr_t PortalInputSystem::foregroundWindow()
{
    return 0;
}

// No window messages on Wayland: the hot-key gesture does nothing on this
// desktop.
bool PortalInputSystem::postMessage(std::uintptr_t, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    qCDebug(lcInputPortal, "Window message 0x%x has no counterpart on this desktop.", unsigned(message));
    return false;
}

void PortalInputSystem::Private::mouse(const Input::Record &record)
{
    if (record.dwFlags & Input::MouseMove)
        notify(QStringLiteral("NotifyPointerMotion"), double(record.dx), double(record.dy));
    if (record.dwFlags & Input::MouseLeftDown)
        notify(QStringLiteral("NotifyPointerButton"), ButtonLeft, Pressed);
    if (record.dwFlags & Input::MouseLeftUp)
        notify(QStringLiteral("NotifyPointerButton"), ButtonLeft, Released);
    if (record.dwFlags & Input::MouseRightDown)
        notify(QStringLiteral("NotifyPointerButton"), ButtonRight, Pressed);
    if (record.dwFlags & Input::MouseRightUp)
        notify(QStringLiteral("NotifyPointerButton"), ButtonRight, Released);
    if (record.dwFlags & Input::MouseWheel) {
        // Whole notches leave, what is left of one waits for the next record.
        wheelRemainder += record.mouseData;
        const int notches = wheelRemainder / WheelNotch;
        wheelRemainder -= notches * WheelNotch;
        // Positive wheel units turn the wheel away from the user, which
        // the portal's axis counts as negative steps (scrolling up).
        if (notches != 0)
            notify(QStringLiteral("NotifyPointerAxisDiscrete"), VerticalAxis, -notches);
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
        const std::uint32_t keycode = X11Keys::scanCodeKeycode(record.wScan, extended);
        if (keycode)
            notify(QStringLiteral("NotifyKeyboardKeycode"), int(keycode - X11Keys::EvdevOffset), up ? Released : Pressed);
        else
            qCDebug(lcInputPortal, "Scan code 0x%x%s has no key.", record.wScan, extended ? " (extended)" : "");
        return;
    }
    const std::uint32_t keysym = X11Keys::virtualKey(record.wVk).keysym;
    if (keysym)
        notify(QStringLiteral("NotifyKeyboardKeysym"), int(keysym), up ? Released : Pressed);
    else
        qCDebug(lcInputPortal, "Virtual key 0x%x has no key.", record.wVk);
}

// UTF-16 arrives one code unit per record; a surrogate pair becomes one
// character when its second half goes down, and goes up with that half.
void PortalInputSystem::Private::unicode(std::uint16_t unit, bool up)
{
    if (up) {
        const auto down = unicodeKeysDown.find(unit);
        if (down == unicodeKeysDown.end())
            return;
        notify(QStringLiteral("NotifyKeyboardKeysym"), int(down->second), Released);
        unicodeKeysDown.erase(down);
        return;
    }

    const std::uint32_t codePoint = utf16.add(unit);
    if (!codePoint)
        return;

    const std::uint32_t keysym = X11Keys::codePointKeysym(codePoint);
    if (!keysym)
        return;
    notify(QStringLiteral("NotifyKeyboardKeysym"), int(keysym), Pressed);
    // At most one entry per code unit, so the map stays bounded.
    unicodeKeysDown[unit] = keysym;
}

// Every notify call takes the session, an empty options map and two values.
void PortalInputSystem::Private::notify(const QString &method, const QVariant &first, const QVariant &second)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                       Portal::RemoteDesktopInterface, method);
    call.setArguments({ QVariant::fromValue(QDBusObjectPath(sessionHandle)), QVariantMap(), first, second });
    // Input for a portal that has gone is dropped rather than starting one.
    call.setAutoStartService(false);
    bus.send(call);
}

#include "eisender_linux.h"

#include "eilibrary_linux.h"
#include "keymapreach_linux.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcInputPortal)

namespace {

struct Device
{
    ei_device *device = nullptr;
    ei_ping *settling = nullptr; // the round trip awaited before its first event
    bool emulating = false;
};

// The keyboard's keymap: a file the compositor shares, mapped privately
// and read once; a size beyond what keymaps have is refused.
QByteArray readKeymap(const EiLibrary &ei, ei_device *device)
{
    ei_keymap *keymap = ei.deviceKeymap(device);
    if (!keymap || ei.keymapType(keymap) != EiLibrary::KeymapTypeXkb)
        return {};
    const std::size_t size = ei.keymapSize(keymap);
    if (size == 0 || size > std::size_t(KeymapReach::MaxKeymapSize))
        return {};
    void *data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei.keymapFd(keymap), 0);
    if (data == MAP_FAILED)
        return {};
    QByteArray text(static_cast<const char *>(data), qsizetype(size));
    munmap(data, size);
    return text;
}

} // namespace

struct EiSender::Private
{
    const EiLibrary &ei;
    ::ei *context = nullptr;
    int socket = -1; // libei's, kept to ask the kernel what is unread
    bool connected = true;
    bool abandoned = false; // the compositor vanished: libei is not called again
    std::uint32_t sequence = 0;
    std::vector<Device> devices;

    explicit Private(const EiLibrary &library)
        : ei(library)
    {
    }

    Device *find(ei_device *device);
    // The device that takes this capability now; the one that also moves
    // the pointer goes first, so that buttons and wheel go with motion.
    Device *taker(int capability);
    bool offers(int capability) const;
    bool anyEmulating() const;
    void remove(ei_device *device);
    void release(Device &device);
};

std::unique_ptr<EiSender> EiSender::connect(int socket)
{
    const EiLibrary *library = EiLibrary::load();
    if (!library) {
        ::close(socket);
        return nullptr;
    }
    auto d = std::make_unique<Private>(*library);
    d->context = library->newSender(nullptr);
    if (!d->context) {
        ::close(socket);
        return nullptr;
    }
    library->configureName(d->context, "Nolu");
    if (library->setupBackendFd(d->context, socket) != 0) {
        library->unref(d->context);
        return nullptr;
    }
    d->socket = socket;
    return std::unique_ptr<EiSender>(new EiSender(std::move(d)));
}

EiSender::EiSender(std::unique_ptr<Private> data)
    : d(std::move(data))
{
}

EiSender::~EiSender()
{
    // Nothing of libei may run for a connection whose compositor vanished:
    // its memory (a few kilobytes, once per compositor that dies under a
    // session) is left behind, and only the socket is given back.
    if (d->abandoned) {
        ::close(d->socket);
        return;
    }
    for (Device &device : d->devices)
        d->release(device);
    d->ei.unref(d->context);
}

int EiSender::eventDescriptor() const
{
    return d->ei.fd(d->context);
}

bool EiSender::isConnected() const
{
    return d->connected;
}

EiSender::News EiSender::dispatch()
{
    News news;
    const EiLibrary &ei = d->ei;
    // A compositor that went away ends the connection here, before libei
    // reads its end: libei 1.3 crashes tearing down a connection whose peer
    // vanished (seen in its dispatch, its ping and its unref alike), and what
    // a dying compositor sent last no longer matters. The context is then
    // left as it is (see the destructor).
    pollfd hangUp { d->socket, POLLRDHUP, 0 };
    if (d->connected && ::poll(&hangUp, 1, 0) > 0 && (hangUp.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        d->connected = false;
        d->abandoned = true;
        news.disconnected = true;
        return news;
    }
    ei.dispatch(d->context);
    // The whole batch is read first: one that ends in the compositor hanging
    // up leaves no connection to send on, and libei crashes on a request
    // (a ping, the start of emulation) without one.
    std::vector<ei_event *> events;
    while (ei_event *event = ei.nextEvent(d->context))
        events.push_back(event);
    const bool hangingUp = std::any_of(events.begin(), events.end(), [&](ei_event *event) {
        return ei.eventType(event) == EiLibrary::EventDisconnect;
    });
    for (ei_event *event : events) {
        ei_device *device = ei.eventDevice(event);
        switch (ei.eventType(event)) {
        case EiLibrary::EventSeatAdded:
            ei.bindCapabilities(ei.eventSeat(event), EiLibrary::CapabilityPointer,
                                EiLibrary::CapabilityPointerAbsolute, EiLibrary::CapabilityButton,
                                EiLibrary::CapabilityScroll, EiLibrary::CapabilityKeyboard, nullptr);
            break;
        case EiLibrary::EventDeviceAdded:
            if (!d->find(device)) {
                d->devices.push_back({ ei.deviceRef(device) });
                const char *name = ei.deviceName(device);
                qCDebug(lcInputPortal, "The compositor added the input device \"%s\".", name ? name : "");
            }
            if (ei.deviceHasCapability(device, EiLibrary::CapabilityKeyboard)) {
                news.keymapChanged = true;
                news.keymap = readKeymap(ei, device);
                news.group = 0;
                news.lockedModifiers = 0;
            }
            break;
        case EiLibrary::EventDeviceRemoved:
            d->remove(device);
            break;
        case EiLibrary::EventDeviceResumed:
            if (Device *resumed = d->find(device); resumed && !hangingUp) {
                if (!resumed->settling && !resumed->emulating) {
                    resumed->settling = ei.newPing(d->context);
                    ei.ping(resumed->settling);
                }
            }
            break;
        case EiLibrary::EventDevicePaused:
            if (Device *paused = d->find(device)) {
                if (paused->emulating && !hangingUp)
                    ei.stopEmulating(paused->device);
                paused->emulating = false;
                if (paused->settling)
                    paused->settling = ei.pingUnref(paused->settling);
            }
            break;
        case EiLibrary::EventPong:
            for (Device &each : d->devices) {
                if (each.settling && each.settling == ei.eventPing(event) && !hangingUp) {
                    each.settling = ei.pingUnref(each.settling);
                    ei.startEmulating(each.device, ++d->sequence);
                    each.emulating = true;
                    news.ready = true;
                }
            }
            break;
        case EiLibrary::EventKeyboardModifiers:
            news.group = int(ei.eventGroup(event));
            news.lockedModifiers = ei.eventLockedModifiers(event);
            break;
        case EiLibrary::EventDisconnect:
            d->connected = false;
            news.disconnected = true;
            break;
        default:
            break;
        }
        ei.eventUnref(event);
    }
    return news;
}

EiSender::Route EiSender::route(PortalNotification::Kind kind) const
{
    int capability = 0;
    switch (kind) {
    case PortalNotification::Motion:
        capability = EiLibrary::CapabilityPointer;
        break;
    case PortalNotification::Axis:
        capability = EiLibrary::CapabilityScroll;
        break;
    case PortalNotification::Button:
        capability = EiLibrary::CapabilityButton;
        break;
    case PortalNotification::Keycode:
        capability = EiLibrary::CapabilityKeyboard;
        break;
    case PortalNotification::Keysym:
        return Route::Never;
    }
    if (d->taker(capability))
        return Route::Now;
    // Until a first device takes events, the compositor may still be
    // adding the others.
    if (d->connected && (!d->anyEmulating() || d->offers(capability)))
        return Route::Later;
    return Route::Never;
}

bool EiSender::send(const PortalNotification &event)
{
    const EiLibrary &ei = d->ei;
    Device *device = nullptr;
    switch (event.kind) {
    case PortalNotification::Motion:
        if ((device = d->taker(EiLibrary::CapabilityPointer)))
            ei.pointerMotion(device->device, event.dx, event.dy);
        break;
    case PortalNotification::Axis:
        // The wheel's steps, 120 units each; the portal's vertical axis is 0.
        if ((device = d->taker(EiLibrary::CapabilityScroll))) {
            const std::int32_t units = event.value * 120;
            ei.scrollDiscrete(device->device, event.code == 0 ? 0 : units, event.code == 0 ? units : 0);
        }
        break;
    case PortalNotification::Button:
        if ((device = d->taker(EiLibrary::CapabilityButton)))
            ei.button(device->device, std::uint32_t(event.code), event.value != 0);
        break;
    case PortalNotification::Keycode:
        if ((device = d->taker(EiLibrary::CapabilityKeyboard)))
            ei.key(device->device, std::uint32_t(event.code), event.value != 0);
        break;
    case PortalNotification::Keysym:
        break;
    }
    if (!device)
        return false;
    ei.frame(device->device, ei.now(d->context));
    return true;
}

std::size_t EiSender::unread() const
{
    int bytes = 0;
    if (d->socket < 0 || ioctl(d->socket, SIOCOUTQ, &bytes) != 0 || bytes < 0)
        return 0;
    return std::size_t(bytes);
}

void EiSender::drain(int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (d->connected && unread() > 0 && elapsed.elapsed() < timeoutMs) {
        // The compositor's reading shows only as a shrinking queue; a short
        // poll on nothing paces the check.
        poll(nullptr, 0, 2);
    }
}

Device *EiSender::Private::find(ei_device *device)
{
    for (Device &each : devices) {
        if (each.device == device)
            return &each;
    }
    return nullptr;
}

Device *EiSender::Private::taker(int capability)
{
    Device *found = nullptr;
    for (Device &each : devices) {
        if (!each.emulating || !ei.deviceHasCapability(each.device, capability))
            continue;
        if (ei.deviceHasCapability(each.device, EiLibrary::CapabilityPointer))
            return &each;
        if (!found)
            found = &each;
    }
    return found;
}

bool EiSender::Private::offers(int capability) const
{
    for (const Device &each : devices) {
        if (ei.deviceHasCapability(each.device, capability))
            return true;
    }
    return false;
}

bool EiSender::Private::anyEmulating() const
{
    for (const Device &each : devices) {
        if (each.emulating)
            return true;
    }
    return false;
}

void EiSender::Private::remove(ei_device *device)
{
    for (auto each = devices.begin(); each != devices.end(); ++each) {
        if (each->device == device) {
            release(*each);
            devices.erase(each);
            return;
        }
    }
}

void EiSender::Private::release(Device &device)
{
    if (device.settling)
        device.settling = ei.pingUnref(device.settling);
    device.device = ei.deviceUnref(device.device);
}

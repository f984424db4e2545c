#include "eisserver.h"

#include <QSocketNotifier>

#include <xkbcommon/xkbcommon.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

namespace {

struct eis;
struct eis_client;
struct eis_device;
struct eis_event;
struct eis_keymap;
struct eis_region;
struct eis_seat;

// libeis's documented functions and values (libeis.so.1), as far as used.
constexpr int EventClientConnect = 1;
constexpr int EventClientDisconnect = 2;
constexpr int EventSeatBind = 3;
constexpr int EventStartEmulating = 200;
constexpr int EventStopEmulating = 201;
constexpr int EventPointerMotion = 300;
constexpr int EventButton = 500;
constexpr int EventScrollDiscrete = 603;
constexpr int EventKey = 700;

constexpr int CapPointer = 1 << 0;
constexpr int CapPointerAbsolute = 1 << 1;
constexpr int CapKeyboard = 1 << 2;
constexpr int CapScroll = 1 << 4;
constexpr int CapButton = 1 << 5;
constexpr int KeymapXkb = 1;

struct Library
{
    eis *(*create)(void *) = nullptr;
    eis *(*unref)(eis *) = nullptr;
    int (*setupBackendFd)(eis *) = nullptr;
    int (*addClient)(eis *) = nullptr;
    int (*fd)(eis *) = nullptr;
    void (*dispatch)(eis *) = nullptr;
    eis_event *(*nextEvent)(eis *) = nullptr;
    eis_event *(*eventUnref)(eis_event *) = nullptr;
    int (*eventType)(eis_event *) = nullptr;
    eis_client *(*eventClient)(eis_event *) = nullptr;
    eis_device *(*eventDevice)(eis_event *) = nullptr;
    bool (*eventSeatHas)(eis_event *, int) = nullptr;
    void (*clientConnect)(eis_client *) = nullptr;
    void (*clientDisconnect)(eis_client *) = nullptr;
    eis_client *(*clientRef)(eis_client *) = nullptr;
    eis_client *(*clientUnref)(eis_client *) = nullptr;
    eis_seat *(*newSeat)(eis_client *, const char *) = nullptr;
    void (*seatCapability)(eis_seat *, int) = nullptr;
    void (*seatAdd)(eis_seat *) = nullptr;
    eis_seat *(*seatUnref)(eis_seat *) = nullptr;
    eis_device *(*newDevice)(eis_seat *) = nullptr;
    void (*deviceName)(eis_device *, const char *) = nullptr;
    void (*deviceCapability)(eis_device *, int) = nullptr;
    void (*deviceAdd)(eis_device *) = nullptr;
    void (*deviceRemove)(eis_device *) = nullptr;
    void (*deviceResume)(eis_device *) = nullptr;
    void (*devicePause)(eis_device *) = nullptr;
    eis_device *(*deviceUnref)(eis_device *) = nullptr;
    eis_region *(*newRegion)(eis_device *) = nullptr;
    void (*regionSize)(eis_region *, uint32_t, uint32_t) = nullptr;
    void (*regionAdd)(eis_region *) = nullptr;
    eis_region *(*regionUnref)(eis_region *) = nullptr;
    eis_keymap *(*newKeymap)(eis_device *, int, int, size_t) = nullptr;
    void (*keymapAdd)(eis_keymap *) = nullptr;
    eis_keymap *(*keymapUnref)(eis_keymap *) = nullptr;
    void (*sendModifiers)(eis_device *, uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
    double (*dx)(eis_event *) = nullptr;
    double (*dy)(eis_event *) = nullptr;
    uint32_t (*button)(eis_event *) = nullptr;
    bool (*buttonPressed)(eis_event *) = nullptr;
    int32_t (*discreteX)(eis_event *) = nullptr;
    int32_t (*discreteY)(eis_event *) = nullptr;
    uint32_t (*key)(eis_event *) = nullptr;
    bool (*keyPressed)(eis_event *) = nullptr;

    static const Library *load()
    {
        static const Library *const loaded = []() -> const Library * {
            void *handle = dlopen("libeis.so.1", RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return nullptr;
            static Library library;
            bool all = true;
            const auto bind = [&](auto &function, const char *name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
                all = all && function;
            };
            bind(library.create, "eis_new");
            bind(library.unref, "eis_unref");
            bind(library.setupBackendFd, "eis_setup_backend_fd");
            bind(library.addClient, "eis_backend_fd_add_client");
            bind(library.fd, "eis_get_fd");
            bind(library.dispatch, "eis_dispatch");
            bind(library.nextEvent, "eis_get_event");
            bind(library.eventUnref, "eis_event_unref");
            bind(library.eventType, "eis_event_get_type");
            bind(library.eventClient, "eis_event_get_client");
            bind(library.eventDevice, "eis_event_get_device");
            bind(library.eventSeatHas, "eis_event_seat_has_capability");
            bind(library.clientConnect, "eis_client_connect");
            bind(library.clientDisconnect, "eis_client_disconnect");
            bind(library.clientRef, "eis_client_ref");
            bind(library.clientUnref, "eis_client_unref");
            bind(library.newSeat, "eis_client_new_seat");
            bind(library.seatCapability, "eis_seat_configure_capability");
            bind(library.seatAdd, "eis_seat_add");
            bind(library.seatUnref, "eis_seat_unref");
            bind(library.newDevice, "eis_seat_new_device");
            bind(library.deviceName, "eis_device_configure_name");
            bind(library.deviceCapability, "eis_device_configure_capability");
            bind(library.deviceAdd, "eis_device_add");
            bind(library.deviceRemove, "eis_device_remove");
            bind(library.deviceResume, "eis_device_resume");
            bind(library.devicePause, "eis_device_pause");
            bind(library.deviceUnref, "eis_device_unref");
            bind(library.newRegion, "eis_device_new_region");
            bind(library.regionSize, "eis_region_set_size");
            bind(library.regionAdd, "eis_region_add");
            bind(library.regionUnref, "eis_region_unref");
            bind(library.newKeymap, "eis_device_new_keymap");
            bind(library.keymapAdd, "eis_keymap_add");
            bind(library.keymapUnref, "eis_keymap_unref");
            bind(library.sendModifiers, "eis_device_keyboard_send_xkb_modifiers");
            bind(library.dx, "eis_event_pointer_get_dx");
            bind(library.dy, "eis_event_pointer_get_dy");
            bind(library.button, "eis_event_button_get_button");
            bind(library.buttonPressed, "eis_event_button_get_is_press");
            bind(library.discreteX, "eis_event_scroll_get_discrete_dx");
            bind(library.discreteY, "eis_event_scroll_get_discrete_dy");
            bind(library.key, "eis_event_keyboard_get_key");
            bind(library.keyPressed, "eis_event_keyboard_get_key_is_press");
            return all ? &library : nullptr;
        }();
        return loaded;
    }
};

} // namespace

struct EisServer::Private
{
    const Library &eis;
    ::eis *context = nullptr;
    QByteArray keymapText;
    std::unique_ptr<QSocketNotifier> notifier;
    eis_client *client = nullptr;
    eis_seat *seat = nullptr;
    std::vector<eis_device *> devices;
    eis_device *keyboard = nullptr;
    std::set<eis_device *> emulating;
    bool resumed = false; // devices added later are resumed too
    int group = 0;
    bool capsLock = false;
    QStringList events;
    QString typed;
    xkb_context *xkb = nullptr;
    xkb_keymap *keymap = nullptr;
    xkb_state *state = nullptr;

    explicit Private(const Library &library)
        : eis(library)
    {
    }

    eis_device *addDevice(const char *name, std::initializer_list<int> capabilities);
    bool useKeymap(const QByteArray &text);
    std::uint32_t lockedMask() const;
    void sendModifiers(eis_device *device);
    void dropClient();
    void keyEvent(uint32_t key, bool pressed);
};

std::unique_ptr<EisServer> EisServer::create(const QByteArray &keymapText)
{
    const Library *library = Library::load();
    if (!library)
        return nullptr;
    auto d = std::make_unique<Private>(*library);
    d->context = library->create(nullptr);
    if (!d->context || library->setupBackendFd(d->context) != 0)
        return nullptr;
    d->xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!d->useKeymap(keymapText))
        return nullptr;
    std::unique_ptr<EisServer> server(new EisServer(std::move(d)));
    server->d->notifier = std::make_unique<QSocketNotifier>(library->fd(server->d->context), QSocketNotifier::Read);
    connect(server->d->notifier.get(), &QSocketNotifier::activated, server.get(), &EisServer::dispatch);
    return server;
}

EisServer::EisServer(std::unique_ptr<Private> data)
    : d(std::move(data))
{
}

EisServer::~EisServer()
{
    d->notifier.reset();
    d->dropClient();
    d->eis.unref(d->context);
    xkb_state_unref(d->state);
    xkb_keymap_unref(d->keymap);
    xkb_context_unref(d->xkb);
}

int EisServer::addClient()
{
    return d->eis.addClient(d->context);
}

void EisServer::resumeDevices()
{
    d->resumed = true;
    for (eis_device *device : d->devices)
        d->eis.deviceResume(device);
}

void EisServer::pauseDevices()
{
    d->resumed = false;
    for (eis_device *device : d->devices)
        d->eis.devicePause(device);
}

void EisServer::setGroup(int group)
{
    d->group = group;
    d->sendModifiers(d->keyboard);
}

void EisServer::setCapsLock(bool locked)
{
    d->capsLock = locked;
    d->sendModifiers(d->keyboard);
}

bool EisServer::setKeymap(const QByteArray &keymapText)
{
    if (!d->useKeymap(keymapText))
        return false;
    if (d->keyboard) {
        d->eis.deviceRemove(d->keyboard);
        d->emulating.erase(d->keyboard);
        d->devices.erase(std::find(d->devices.begin(), d->devices.end(), d->keyboard));
        d->eis.deviceUnref(d->keyboard);
        d->keyboard = d->addDevice("virtual keyboard", { CapKeyboard });
    }
    return true;
}

void EisServer::setReading(bool reading)
{
    d->notifier->setEnabled(reading);
    if (reading)
        dispatch();
}

void EisServer::disconnectClients()
{
    if (d->client)
        d->eis.clientDisconnect(d->client);
    d->dropClient();
}

bool EisServer::clientConnected() const
{
    return d->client != nullptr;
}

bool EisServer::devicesEmulating() const
{
    return !d->emulating.empty();
}

bool EisServer::keyboardEmulating() const
{
    return d->emulating.count(d->keyboard) > 0;
}

QStringList EisServer::events() const
{
    return d->events;
}

QString EisServer::typed() const
{
    return d->typed;
}

void EisServer::clearEvents()
{
    d->events.clear();
    d->typed.clear();
}

void EisServer::dispatch()
{
    const Library &eis = d->eis;
    eis.dispatch(d->context);
    bool any = false;
    while (eis_event *event = eis.nextEvent(d->context)) {
        switch (eis.eventType(event)) {
        case EventClientConnect:
            if (!d->client) {
                d->client = eis.clientRef(eis.eventClient(event));
                eis.clientConnect(d->client);
                d->seat = eis.newSeat(d->client, "seat0");
                for (int capability : { CapPointer, CapPointerAbsolute, CapKeyboard, CapScroll, CapButton })
                    eis.seatCapability(d->seat, capability);
                eis.seatAdd(d->seat);
            } else {
                eis.clientDisconnect(eis.eventClient(event));
            }
            break;
        case EventClientDisconnect:
            d->dropClient();
            break;
        case EventSeatBind:
            if (d->devices.empty()) {
                if (eis.eventSeatHas(event, CapPointer))
                    d->addDevice("virtual pointer", { CapPointer, CapButton, CapScroll });
                if (eis.eventSeatHas(event, CapPointerAbsolute))
                    d->addDevice("shared virtual absolute pointer", { CapPointerAbsolute });
                if (eis.eventSeatHas(event, CapKeyboard))
                    d->keyboard = d->addDevice("virtual keyboard", { CapKeyboard });
            }
            break;
        case EventStartEmulating:
            d->emulating.insert(eis.eventDevice(event));
            break;
        case EventStopEmulating:
            d->emulating.erase(eis.eventDevice(event));
            break;
        case EventPointerMotion:
            d->events << QStringLiteral("motion %1 %2").arg(eis.dx(event)).arg(eis.dy(event));
            any = true;
            break;
        case EventButton:
            d->events << QStringLiteral("button %1 %2").arg(eis.button(event)).arg(int(eis.buttonPressed(event)));
            any = true;
            break;
        case EventScrollDiscrete:
            d->events << QStringLiteral("scroll %1 %2").arg(eis.discreteX(event)).arg(eis.discreteY(event));
            any = true;
            break;
        case EventKey:
            d->events << QStringLiteral("key %1 %2").arg(eis.key(event)).arg(int(eis.keyPressed(event)));
            d->keyEvent(eis.key(event), eis.keyPressed(event));
            any = true;
            break;
        default:
            break;
        }
        eis.eventUnref(event);
    }
    if (any)
        Q_EMIT received();
}

eis_device *EisServer::Private::addDevice(const char *name, std::initializer_list<int> capabilities)
{
    eis_device *device = eis.newDevice(seat);
    eis.deviceName(device, name);
    for (int capability : capabilities)
        eis.deviceCapability(device, capability);
    for (int capability : capabilities) {
        if (capability == CapPointerAbsolute) {
            eis_region *region = eis.newRegion(device);
            eis.regionSize(region, 1024, 768);
            eis.regionAdd(region);
            eis.regionUnref(region);
        } else if (capability == CapKeyboard) {
            // As a compositor shares it: a sealed-off file with the text
            // and its terminating zero.
            const int file = memfd_create("keymap", MFD_CLOEXEC);
            const QByteArray text = keymapText + '\0';
            if (file >= 0 && write(file, text.constData(), size_t(text.size())) == text.size()) {
                eis_keymap *keymap = eis.newKeymap(device, KeymapXkb, file, size_t(text.size()));
                eis.keymapAdd(keymap);
                eis.keymapUnref(keymap);
            }
            if (file >= 0)
                close(file);
        }
    }
    eis.deviceAdd(device);
    if ((group != 0 || capsLock) && std::find(capabilities.begin(), capabilities.end(), CapKeyboard) != capabilities.end())
        sendModifiers(device);
    if (resumed)
        eis.deviceResume(device);
    devices.push_back(device);
    return device;
}

// The keymap the keyboard devices get from now on, and the state the keys
// are read with, in the group and with the locks set so far.
bool EisServer::Private::useKeymap(const QByteArray &text)
{
    xkb_keymap *compiled = xkb_keymap_new_from_string(xkb, text.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                      XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!compiled)
        return false;
    xkb_state_unref(state);
    xkb_keymap_unref(keymap);
    keymap = compiled;
    state = xkb_state_new(keymap);
    keymapText = text;
    xkb_state_update_mask(state, 0, 0, lockedMask(), 0, 0, xkb_layout_index_t(group));
    return true;
}

std::uint32_t EisServer::Private::lockedMask() const
{
    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
    return capsLock && caps != XKB_MOD_INVALID ? std::uint32_t(1) << caps : 0;
}

// The group and the locks in the state the keys are read with, and told to
// the keyboard where there is one.
void EisServer::Private::sendModifiers(eis_device *device)
{
    const uint32_t depressed = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    const uint32_t latched = xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED);
    xkb_state_update_mask(state, depressed, latched, lockedMask(), 0, 0, xkb_layout_index_t(group));
    if (device)
        eis.sendModifiers(device, depressed, latched, lockedMask(), uint32_t(group));
}

void EisServer::Private::dropClient()
{
    for (eis_device *device : devices)
        eis.deviceUnref(device);
    devices.clear();
    keyboard = nullptr;
    emulating.clear();
    if (seat)
        seat = eis.seatUnref(seat);
    if (client)
        client = eis.clientUnref(client);
}

// What the focused window would make of the key, before the key changes
// the state, as a Wayland client does.
void EisServer::Private::keyEvent(uint32_t key, bool pressed)
{
    const xkb_keycode_t keycode = key + 8;
    if (pressed) {
        char utf8[16];
        const int size = xkb_state_key_get_utf8(state, keycode, utf8, sizeof utf8);
        const QString text = QString::fromUtf8(utf8, size > 0 && size < int(sizeof utf8) ? size : 0);
        if (!text.isEmpty() && text.at(0).isPrint())
            typed += text;
    }
    xkb_state_update_key(state, keycode, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
}

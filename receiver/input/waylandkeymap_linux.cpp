#include "waylandkeymap_linux.h"

#include "keymapreach_linux.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcInputPortal)

namespace {

// wl_seat version 5 at most: the events of later ones are not handled below.
constexpr uint32_t SeatVersion = 5;

} // namespace

struct WaylandKeymap::Private
{
    WaylandKeymap *q = nullptr;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    wl_keyboard *keyboard = nullptr;
    uint32_t seatVersion = 0;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Private()
    {
        if (keyboard)
            wl_keyboard_destroy(keyboard);
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    void receiveKeymap(uint32_t format, int fd, uint32_t size);

    static const wl_registry_listener registryListener;
    static const wl_seat_listener seatListener;
    static const wl_keyboard_listener keyboardListener;
};

// The first seat only: a desktop session has one.
const wl_registry_listener WaylandKeymap::Private::registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *d = static_cast<Private *>(data);
        if (d->seat || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        d->seatVersion = std::min(version, SeatVersion);
        d->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, d->seatVersion));
        wl_seat_add_listener(d->seat, &seatListener, d);
    },
    [](void *, wl_registry *, uint32_t) {},
};

const wl_seat_listener WaylandKeymap::Private::seatListener = {
    [](void *data, wl_seat *seat, uint32_t capabilities) {
        auto *d = static_cast<Private *>(data);
        const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (hasKeyboard && !d->keyboard) {
            d->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(d->keyboard, &keyboardListener, d);
        } else if (!hasKeyboard && d->keyboard) {
            if (d->seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
                wl_keyboard_release(d->keyboard);
            else
                wl_keyboard_destroy(d->keyboard);
            d->keyboard = nullptr;
        }
    },
    [](void *, wl_seat *, const char *) {},
};

const wl_keyboard_listener WaylandKeymap::Private::keyboardListener = {
    [](void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) {
        static_cast<Private *>(data)->receiveKeymap(format, fd, size);
    },
    [](void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {},
    [](void *, wl_keyboard *, uint32_t, wl_surface *) {},
    [](void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void *data, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group) {
        Q_EMIT static_cast<Private *>(data)->q->groupChanged(int(group));
    },
    [](void *, wl_keyboard *, int32_t, int32_t) {},
};

// The compositor shares the keymap as a file, which may be sealed against
// writing: mapped private and read-only.
QByteArray WaylandKeymap::readShared(std::uint32_t format, int fd, std::uint32_t size)
{
    QByteArray text;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= uint32_t(KeymapReach::MaxKeymapSize)) {
        void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            text = QByteArray(static_cast<const char *>(mapped), qsizetype(size));
            munmap(mapped, size);
        }
    }
    close(fd);
    return text;
}

void WaylandKeymap::Private::receiveKeymap(uint32_t format, int fd, uint32_t size)
{
    const QByteArray text = readShared(format, fd, size);
    if (text.isEmpty()) {
        qCDebug(lcInputPortal, "The compositor's keymap (format %u, %u bytes) was not read.", format, size);
        return;
    }
    Q_EMIT q->keymapChanged(text);
}

std::unique_ptr<WaylandKeymap> WaylandKeymap::connectToDisplay()
{
    auto d = std::make_unique<Private>();
    d->display = wl_display_connect(nullptr);
    if (!d->display) {
        qCDebug(lcInputPortal, "No Wayland display to learn the keymap from.");
        return nullptr;
    }
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &Private::registryListener, d.get());
    wl_display_flush(d->display);
    return std::unique_ptr<WaylandKeymap>(new WaylandKeymap(std::move(d)));
}

WaylandKeymap::WaylandKeymap(std::unique_ptr<Private> data)
    : d(std::move(data))
{
    d->q = this;
    d->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(d->display), QSocketNotifier::Read);
    connect(d->notifier.get(), &QSocketNotifier::activated, this, &WaylandKeymap::read);
}

WaylandKeymap::~WaylandKeymap() = default;

// Reads what has come without blocking: the notifier says it is there, and
// the library's read does not wait for more.
void WaylandKeymap::read()
{
    bool failed = false;
    while (!failed && wl_display_prepare_read(d->display) != 0)
        failed = wl_display_dispatch_pending(d->display) < 0;
    if (!failed)
        failed = wl_display_read_events(d->display) < 0 || wl_display_dispatch_pending(d->display) < 0;
    if (failed) {
        // The compositor has gone; what was learnt stays.
        qCDebug(lcInputPortal, "The Wayland display closed the connection the keymap came by.");
        d->notifier->setEnabled(false);
        return;
    }
    // Answers to the requests sent in the handlers (the seat, its keyboard).
    wl_display_flush(d->display);
}

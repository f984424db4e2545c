#include "waylandkeymap_linux.h"

#include "seatkeyboard_linux.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

Q_DECLARE_LOGGING_CATEGORY(lcInputPortal)

namespace {

// wl_seat version 5 at most: the seat keyboard handles no events of later ones.
constexpr uint32_t SeatVersion = 5;

} // namespace

struct WaylandKeymap::Private
{
    WaylandKeymap *q = nullptr;
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    std::unique_ptr<SeatKeyboard> keyboard;
    std::unique_ptr<QSocketNotifier> notifier;

    ~Private()
    {
        keyboard.reset();
        if (seat)
            wl_seat_destroy(seat);
        if (registry)
            wl_registry_destroy(registry);
        if (display)
            wl_display_disconnect(display);
    }

    void receiveKeymap(const QByteArray &text);

    static const wl_registry_listener registryListener;
};

// The first seat only: a desktop session has one.
const wl_registry_listener WaylandKeymap::Private::registryListener = {
    [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
        auto *d = static_cast<Private *>(data);
        if (d->seat || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        const uint32_t seatVersion = std::min(version, SeatVersion);
        d->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, seatVersion));
        d->keyboard = std::make_unique<SeatKeyboard>(
            d->seat, seatVersion, [d](const QByteArray &text) { d->receiveKeymap(text); },
            [d](int group) { Q_EMIT d->q->groupChanged(group); });
    },
    [](void *, wl_registry *, uint32_t) {},
};

void WaylandKeymap::Private::receiveKeymap(const QByteArray &text)
{
    if (text.isEmpty()) {
        qCDebug(lcInputPortal, "The compositor's keymap was not read.");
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

#include "seatkeyboard_linux.h"

#include "keymapreach_linux.h"

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The compositor shares the keymap as a file, which may be sealed against
// writing: mapped private and read-only. The descriptor is closed.
QByteArray readShared(std::uint32_t format, int fd, std::uint32_t size)
{
    QByteArray text;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0 && size <= std::uint32_t(KeymapReach::MaxKeymapSize)) {
        void *mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            text = QByteArray(static_cast<const char *>(mapped), qsizetype(size));
            munmap(mapped, size);
        }
    }
    close(fd);
    return text;
}

} // namespace

struct SeatKeyboard::Private
{
    wl_seat *seat = nullptr;
    std::uint32_t seatVersion = 0;
    wl_keyboard *keyboard = nullptr;
    std::function<void(const QByteArray &)> keymapChanged;
    std::function<void(int)> groupChanged;

    void release()
    {
        if (!keyboard)
            return;
        if (seatVersion >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
            wl_keyboard_release(keyboard);
        else
            wl_keyboard_destroy(keyboard);
        keyboard = nullptr;
    }

    static const wl_seat_listener seatListener;
    static const wl_keyboard_listener keyboardListener;
};

const wl_seat_listener SeatKeyboard::Private::seatListener = {
    [](void *data, wl_seat *seat, uint32_t capabilities) {
        auto *d = static_cast<Private *>(data);
        const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (hasKeyboard && !d->keyboard) {
            d->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(d->keyboard, &keyboardListener, d);
        } else if (!hasKeyboard) {
            d->release();
        }
    },
    [](void *, wl_seat *, const char *) {},
};

const wl_keyboard_listener SeatKeyboard::Private::keyboardListener = {
    [](void *data, wl_keyboard *, uint32_t format, int32_t fd, uint32_t size) {
        static_cast<Private *>(data)->keymapChanged(readShared(format, fd, size));
    },
    [](void *, wl_keyboard *, uint32_t, wl_surface *, wl_array *) {},
    [](void *, wl_keyboard *, uint32_t, wl_surface *) {},
    [](void *, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t) {},
    [](void *data, wl_keyboard *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t group) {
        auto *d = static_cast<Private *>(data);
        if (d->groupChanged)
            d->groupChanged(int(group));
    },
    [](void *, wl_keyboard *, int32_t, int32_t) {},
};

SeatKeyboard::SeatKeyboard(wl_seat *seat, std::uint32_t seatVersion,
                           std::function<void(const QByteArray &)> keymapChanged,
                           std::function<void(int)> groupChanged)
    : d(std::make_unique<Private>())
{
    d->seat = seat;
    d->seatVersion = seatVersion;
    d->keymapChanged = std::move(keymapChanged);
    d->groupChanged = std::move(groupChanged);
    wl_seat_add_listener(seat, &Private::seatListener, d.get());
}

SeatKeyboard::~SeatKeyboard()
{
    d->release();
}

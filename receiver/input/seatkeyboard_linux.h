#ifndef NOLU_SEATKEYBOARD_LINUX_H
#define NOLU_SEATKEYBOARD_LINUX_H

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>

struct wl_seat;

// A Wayland seat's keyboard as a client without a window hears it: the
// keymap, whenever the compositor sets one, and the active group, which
// compositors tell only with the keyboard focus. The keyboard is taken when
// the seat gains one and let go when it loses it. Its events come on the
// seat's queue, in whichever thread dispatches that.
class SeatKeyboard
{
public:
    // Listens to the seat, bound at seatVersion, which its owner destroys
    // after this. keymapChanged gets the XKB text keymap, or an empty one
    // when the compositor's could not be read.
    SeatKeyboard(wl_seat *seat, std::uint32_t seatVersion, std::function<void(const QByteArray &)> keymapChanged,
                 std::function<void(int)> groupChanged = {});
    ~SeatKeyboard();
    SeatKeyboard(const SeatKeyboard &) = delete;
    SeatKeyboard &operator=(const SeatKeyboard &) = delete;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // NOLU_SEATKEYBOARD_LINUX_H

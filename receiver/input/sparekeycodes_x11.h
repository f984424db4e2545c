#ifndef NOLU_SPAREKEYCODES_X11_H
#define NOLU_SPAREKEYCODES_X11_H

#include <chrono>
#include <cstdint>
#include <vector>

struct _XDisplay;

// Lends keycodes that the keymap leaves empty to characters that no key of
// the current layout types. A keycode keeps its character for as long as
// possible, so a repeated character costs no keymap change.
//
// Every keymap change makes each client fetch the keymap anew, and a client
// reads a key event with whatever keymap it holds when the event reaches it.
// A keycode must therefore not get a new character while an older event on
// it may still be on its way: a keycode is lent again only after a guard
// time, and the server gets a moment to settle after every change.
//
// Not thread-safe: the owner serialises access together with the display.
class SpareKeycodes
{
public:
    SpareKeycodes(_XDisplay *display, int limit);

    // The keycode that types keysym on its first level, marked as held
    // until release(); 0 when every spare keycode is held or none exists.
    unsigned acquire(std::uint32_t keysym);
    void release(unsigned keycode);

    // Whether the keycode is one of those lent out, held or not.
    bool lends(unsigned keycode) const;

    // Empties the keycodes again; call before the display closes.
    void restore();

    // milliseconds
    static constexpr int SettleMs = 10;
    static constexpr int ReuseGuardMs = 150;

private:
    using Clock = std::chrono::steady_clock;

    struct Slot
    {
        unsigned keycode = 0;
        std::uint32_t keysym = 0;
        bool held = false;
        Clock::time_point lastUse;
    };

    std::vector<std::uint32_t> keysymsOf(unsigned keycode) const;
    bool isOurs(const Slot &slot) const;
    Slot *findFreshSlot();
    Slot *leastRecentlyUsed();
    void waitForGuard(const Slot &slot) const;
    void remap(Slot &slot, std::uint32_t keysym);

    _XDisplay *display;
    const std::size_t limit;
    std::vector<Slot> slots;
};

#endif // NOLU_SPAREKEYCODES_X11_H

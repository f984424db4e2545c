#include "sparekeycodes_x11.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <thread>

namespace {

// Both levels carry the character, so a held Shift cannot change what the
// key types. Caps Lock still would: the input system lifts it for the press.
constexpr int LevelsMapped = 2;

} // namespace

SpareKeycodes::SpareKeycodes(Display *x11Display, int maximum)
    : display(x11Display)
    , limit(std::size_t(std::max(maximum, 1)))
{
}

unsigned SpareKeycodes::acquire(std::uint32_t keysym)
{
    Slot *slot = nullptr;
    for (Slot &candidate : slots) {
        if (candidate.keysym == keysym) {
            slot = &candidate;
            break;
        }
    }
    if (slot) {
        const std::vector<std::uint32_t> current = keysymsOf(slot->keycode);
        if (!current.empty() && current.front() == keysym && isOurs(*slot)) {
            slot->held = true;
            slot->lastUse = Clock::now();
            return slot->keycode;
        }
        // A new keymap was loaded since: the keycode is either empty again
        // (lend it anew below) or a real key now (give it up).
        if (!isOurs(*slot)) {
            slots.erase(slots.begin() + (slot - slots.data()));
            slot = nullptr;
        }
    }
    if (!slot && slots.size() < limit)
        slot = findFreshSlot();
    if (!slot)
        slot = leastRecentlyUsed();
    if (!slot)
        return 0;

    waitForGuard(*slot);
    remap(*slot, keysym);
    slot->held = true;
    slot->lastUse = Clock::now();
    return slot->keycode;
}

void SpareKeycodes::release(unsigned keycode)
{
    for (Slot &slot : slots) {
        if (slot.keycode == keycode) {
            slot.held = false;
            slot.lastUse = Clock::now();
        }
    }
}

bool SpareKeycodes::lends(unsigned keycode) const
{
    return std::any_of(slots.begin(), slots.end(), [keycode](const Slot &slot) { return slot.keycode == keycode; });
}

void SpareKeycodes::restore()
{
    Clock::time_point latest;
    for (const Slot &slot : slots)
        latest = std::max(latest, slot.lastUse);
    std::this_thread::sleep_until(latest + std::chrono::milliseconds(ReuseGuardMs));

    for (const Slot &slot : slots) {
        if (!isOurs(slot))
            continue;
        KeySym empty = NoSymbol;
        XChangeKeyboardMapping(display, int(slot.keycode), 1, &empty, 1);
    }
    XSync(display, False);
    slots.clear();
}

std::vector<std::uint32_t> SpareKeycodes::keysymsOf(unsigned keycode) const
{
    std::vector<std::uint32_t> result;
    int perKeycode = 0;
    KeySym *keysyms = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perKeycode);
    if (keysyms) {
        result.assign(keysyms, keysyms + perKeycode);
        XFree(keysyms);
    }
    return result;
}

// The keycode carries nothing, or nothing but the character we lent it.
bool SpareKeycodes::isOurs(const Slot &slot) const
{
    const std::vector<std::uint32_t> current = keysymsOf(slot.keycode);
    return std::all_of(current.begin(), current.end(), [&slot](std::uint32_t keysym) {
        return keysym == NoSymbol || keysym == slot.keysym;
    });
}

// The highest keycode without any keysym that is not lent yet. Empty
// keycodes sit mostly at the top of the range, far from real keys.
SpareKeycodes::Slot *SpareKeycodes::findFreshSlot()
{
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    int perKeycode = 0;
    KeySym *keysyms = XGetKeyboardMapping(display, KeyCode(minimum), maximum - minimum + 1, &perKeycode);
    if (!keysyms)
        return nullptr;

    Slot *fresh = nullptr;
    for (int keycode = maximum; keycode >= minimum && !fresh; --keycode) {
        const KeySym *row = keysyms + (keycode - minimum) * perKeycode;
        const bool empty = std::all_of(row, row + perKeycode, [](KeySym keysym) { return keysym == NoSymbol; });
        const bool lent = std::any_of(slots.begin(), slots.end(), [keycode](const Slot &slot) {
            return slot.keycode == unsigned(keycode);
        });
        if (empty && !lent) {
            Slot slot;
            slot.keycode = unsigned(keycode);
            slots.push_back(slot);
            fresh = &slots.back();
        }
    }
    XFree(keysyms);
    return fresh;
}

SpareKeycodes::Slot *SpareKeycodes::leastRecentlyUsed()
{
    for (;;) {
        Slot *oldest = nullptr;
        for (Slot &slot : slots) {
            if (!slot.held && (!oldest || slot.lastUse < oldest->lastUse))
                oldest = &slot;
        }
        if (!oldest || isOurs(*oldest))
            return oldest;
        slots.erase(slots.begin() + (oldest - slots.data()));
    }
}

void SpareKeycodes::waitForGuard(const Slot &slot) const
{
    std::this_thread::sleep_until(slot.lastUse + std::chrono::milliseconds(ReuseGuardMs));
}

void SpareKeycodes::remap(Slot &slot, std::uint32_t keysym)
{
    KeySym keysyms[LevelsMapped];
    std::fill(keysyms, keysyms + LevelsMapped, KeySym(keysym));
    XChangeKeyboardMapping(display, int(slot.keycode), LevelsMapped, keysyms, 1);
    XSync(display, False);
    slot.keysym = keysym;
    std::this_thread::sleep_for(std::chrono::milliseconds(SettleMs));
}

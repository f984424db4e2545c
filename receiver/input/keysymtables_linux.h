#ifndef NOLU_KEYSYMTABLES_LINUX_H
#define NOLU_KEYSYMTABLES_LINUX_H

#include <cstdint>

// How the key codes of the input records translate into keysyms and evdev
// key codes, the terms of X and of the desktop portal alike (keysyms are X's
// numbers on Wayland too). Pure tables: the X11 input system looks keysyms
// up in the live keymap itself.
namespace KeysymTables {

// X keycodes are evdev codes plus this offset on every X server of this
// desktop (the evdev and libinput drivers, Xvfb, Xwayland).
constexpr std::uint32_t EvdevOffset = 8;

struct VirtualKey
{
    std::uint32_t keysym = 0;   // 0: the code has no key here
    std::uint32_t keycode = 0;  // the key's usual X keycode, used when the keymap lacks the keysym
};

// The key for a virtual-key code, for the codes the receiver sends.
VirtualKey virtualKey(std::uint16_t vk);

// The keysym of the character that the receiver's fast path for plain text
// means by a virtual key: a letter (a capital under shifted), a digit, space,
// comma or full stop. 0 for every other key, and for those but the letters
// under Shift, which then stay key presses.
std::uint32_t characterKeysym(std::uint16_t vk, bool shifted);

// The X keycode of a PC set-1 scan code (the E0-prefixed one when extended);
// 0 for codes no PC keyboard sends.
std::uint32_t scanCodeKeycode(std::uint16_t scanCode, bool extended);

// The keysym that types a code point: the control characters that stand for
// keys become those keys; 0 for code points nothing can type.
std::uint32_t codePointKeysym(std::uint32_t codePoint);

} // namespace KeysymTables

#endif // NOLU_KEYSYMTABLES_LINUX_H

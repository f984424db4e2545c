#include "keysymtables_linux.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace KeysymTables {

namespace {

struct VirtualKeyEntry
{
    std::uint16_t vk;
    std::uint32_t keysym;
    std::uint32_t evdev; // linux/input-event-codes.h
};

// Letters and digits follow from their code below; these are the others.
constexpr VirtualKeyEntry VirtualKeys[] = {
    { 0x08, XK_BackSpace, 14 },
    { 0x09, XK_Tab, 15 },
    { 0x0D, XK_Return, 28 },
    { 0x10, XK_Shift_L, 42 },
    { 0x12, XK_Alt_L, 56 },
    { 0x1B, XK_Escape, 1 },
    { 0x20, XK_space, 57 },
    { 0x21, XK_Prior, 104 },
    { 0x22, XK_Next, 109 },
    { 0x25, XK_Left, 105 },
    { 0x26, XK_Up, 103 },
    { 0x27, XK_Right, 106 },
    { 0x28, XK_Down, 108 },
    { 0xA6, XF86XK_Back, 158 },
    { 0xA7, XF86XK_Forward, 159 },
    { 0xAD, XF86XK_AudioMute, 113 },
    { 0xAE, XF86XK_AudioLowerVolume, 114 },
    { 0xAF, XF86XK_AudioRaiseVolume, 115 },
    { 0xB0, XF86XK_AudioNext, 163 },
    { 0xB1, XF86XK_AudioPrev, 165 },
    { 0xB2, XF86XK_AudioStop, 166 },
    { 0xB3, XF86XK_AudioPlay, 164 },
    { 0xBC, XK_comma, 51 },
    { 0xBE, XK_period, 52 },
};

// evdev codes of the letters A to Z and of the digits 0 to 9.
constexpr std::uint32_t LetterEvdev[26] = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44
};
constexpr std::uint32_t DigitEvdev[10] = { 11, 2, 3, 4, 5, 6, 7, 8, 9, 10 };

struct ScanCodeEntry
{
    std::uint16_t scanCode;
    std::uint32_t evdev;
};

// Set-1 codes from 0x01 to 0x58 equal their evdev codes; these are the
// exceptions and the codes above that range.
constexpr ScanCodeEntry PlainScanCodes[] = {
    { 0x54, 99 },  // SysRq (Alt + Print Screen)
    { 0x64, 183 }, { 0x65, 184 }, { 0x66, 185 }, { 0x67, 186 }, // F13 to F16
    { 0x68, 187 }, { 0x69, 188 }, { 0x6A, 189 }, { 0x6B, 190 }, // F17 to F20
    { 0x6C, 191 }, { 0x6D, 192 }, { 0x6E, 193 }, { 0x76, 194 }, // F21 to F24
    { 0x70, 93 },  // Katakana/Hiragana
    { 0x73, 89 },  // Ro
    { 0x79, 92 },  // Henkan
    { 0x7B, 94 },  // Muhenkan
    { 0x7D, 124 }, // Yen
};
constexpr std::uint16_t LastIdentityScanCode = 0x58;

// The E0-prefixed codes: the keys a PC keyboard doubles (the right-hand
// modifiers, the navigation block beside the keypad, keypad Enter and
// slash), the Windows and menu keys, and the media keys.
constexpr ScanCodeEntry ExtendedScanCodes[] = {
    { 0x10, 165 }, // previous track
    { 0x19, 163 }, // next track
    { 0x1C, 96 },  // keypad Enter
    { 0x1D, 97 },  // right Ctrl
    { 0x20, 113 }, // mute
    { 0x22, 164 }, // play/pause
    { 0x24, 166 }, // stop
    { 0x2E, 114 }, // volume down
    { 0x30, 115 }, // volume up
    { 0x35, 98 },  // keypad slash
    { 0x37, 99 },  // Print Screen
    { 0x38, 100 }, // right Alt
    { 0x46, 119 }, // Break
    { 0x47, 102 }, // Home
    { 0x48, 103 }, // up
    { 0x49, 104 }, // Page Up
    { 0x4B, 105 }, // left
    { 0x4D, 106 }, // right
    { 0x4F, 107 }, // End
    { 0x50, 108 }, // down
    { 0x51, 109 }, // Page Down
    { 0x52, 110 }, // Insert
    { 0x53, 111 }, // Delete
    { 0x5B, 125 }, // left Windows
    { 0x5C, 126 }, // right Windows
    { 0x5D, 127 }, // menu
    { 0x69, 159 }, // browser forward
    { 0x6A, 158 }, // browser back
};

template <typename Table>
std::uint32_t lookUp(const Table &table, std::uint16_t scanCode)
{
    for (const ScanCodeEntry &entry : table) {
        if (entry.scanCode == scanCode)
            return entry.evdev + EvdevOffset;
    }
    return 0;
}

// Keysyms 0x20 to 0x7E and 0xA0 to 0xFF are the Latin-1 code points
// themselves; every other character has the keysym 0x01000000 + code point.
constexpr std::uint32_t UnicodeKeysymBase = 0x01000000;
constexpr std::uint32_t LastCodePoint = 0x10FFFF;

} // namespace

VirtualKey virtualKey(std::uint16_t vk)
{
    VirtualKey key;
    if (vk >= 'A' && vk <= 'Z') {
        key.keysym = XK_a + (vk - 'A');
        key.keycode = LetterEvdev[vk - 'A'] + EvdevOffset;
    } else if (vk >= '0' && vk <= '9') {
        key.keysym = XK_0 + (vk - '0');
        key.keycode = DigitEvdev[vk - '0'] + EvdevOffset;
    } else {
        for (const VirtualKeyEntry &entry : VirtualKeys) {
            if (entry.vk == vk) {
                key.keysym = entry.keysym;
                key.keycode = entry.evdev + EvdevOffset;
                break;
            }
        }
    }
    return key;
}

std::uint32_t characterKeysym(std::uint16_t vk, bool shifted)
{
    if (vk >= 'A' && vk <= 'Z')
        return (shifted ? XK_A : XK_a) + (vk - 'A');
    if (shifted)
        return 0;
    if ((vk >= '0' && vk <= '9') || vk == ' ')
        return vk; // XK_0 to XK_9, XK_space
    if (vk == 0xBC)
        return XK_comma;
    if (vk == 0xBE)
        return XK_period;
    return 0;
}

std::uint32_t scanCodeKeycode(std::uint16_t scanCode, bool extended)
{
    if (extended)
        return lookUp(ExtendedScanCodes, scanCode);
    if (const std::uint32_t keycode = lookUp(PlainScanCodes, scanCode))
        return keycode;
    if (scanCode >= 0x01 && scanCode <= LastIdentityScanCode)
        return scanCode + EvdevOffset;
    return 0;
}

std::uint32_t codePointKeysym(std::uint32_t codePoint)
{
    switch (codePoint) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0A:
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x7F: return XK_Delete;
    default: break;
    }
    if (codePoint < 0x20 || (codePoint >= 0x80 && codePoint < 0xA0))
        return 0; // other control characters type nothing
    if (codePoint >= 0xD800 && codePoint <= 0xDFFF)
        return 0; // a lone surrogate is no character
    if (codePoint > LastCodePoint)
        return 0;
    if (codePoint < 0x100)
        return codePoint;
    return UnicodeKeysymBase + codePoint;
}

} // namespace KeysymTables

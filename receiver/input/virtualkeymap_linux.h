#ifndef NOLU_VIRTUALKEYMAP_LINUX_H
#define NOLU_VIRTUALKEYMAP_LINUX_H

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

struct xkb_keymap;

// A keymap as a virtual keyboard of a wlroots compositor uses it: the
// keyboard brings its own keymap and its own modifier state, which key
// presses do not change there, so whoever presses keys must know which key
// and which modifiers type a key symbol, and which keycodes are free to lend
// to characters the layout lacks.
//
// Keycodes are XKB keycodes (evdev codes plus 8). Immutable once built, so
// it may be shared between threads.
class VirtualKeymap
{
public:
    // Keycodes above this are out of the X protocol's reach, so XWayland
    // clients could not read a character lent to one.
    static constexpr std::uint32_t MaxSpareKeycode = 255;

    // Reads an XKB text keymap.
    explicit VirtualKeymap(const QByteArray &text);
    // A keymap of the XKB defaults of this process (XKB_DEFAULT_LAYOUT and
    // its kin, else "us"), for a keyboard that must have one before anyone
    // said which.
    static QByteArray defaultText();
    ~VirtualKeymap();
    VirtualKeymap(const VirtualKeymap &) = delete;
    VirtualKeymap &operator=(const VirtualKeymap &) = delete;

    bool isValid() const { return keymap != nullptr; }
    // The keymap as XKB writes it: equal for keymaps that are the same,
    // however their texts were written.
    QByteArray text() const { return canonical; }

    struct Key
    {
        std::uint32_t keycode = 0;   // 0: no key types it
        std::uint32_t group = 0;
        std::uint32_t modifiers = 0; // depressed modifier mask that reaches its level
    };

    // The key that types keysym: in group first, then in the other groups;
    // the lowest level, then the lowest keycode. Levels no modifier mask
    // reaches are passed over.
    Key find(std::uint32_t keysym, std::uint32_t group) const;
    // The key that types codePoint: by keysym, else by the other keysyms of
    // the same character (the layout's EuroSign for U+20AC's Unicode keysym).
    Key findCharacter(std::uint32_t codePoint, std::uint32_t keysym, std::uint32_t group) const;

    // The depressed modifiers of keys held down, as the keymap's modifier
    // map makes them (Shift_L gives Shift, Alt_L gives Mod1, ...).
    std::uint32_t modifiersOf(const std::vector<std::uint32_t> &heldKeycodes) const;

    // Keycodes up to MaxSpareKeycode that type nothing in any group,
    // highest first (the keys a keyboard is least likely to have), but for
    // the highest of all, which marks a keymap as one that lends them.
    std::vector<std::uint32_t> spareKeycodes() const;

    // This keymap's text with each keycode typing its keysym, on every
    // level and in every group, and the mark; keycodes must be among
    // spareKeycodes().
    QByteArray withSpares(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &keycodeKeysyms) const;
    // Whether other is this keymap with spares lent, by its mark.
    bool lendsSparesIn(const VirtualKeymap &other) const;

    // Whether keycode types keysym on its first level in the first group.
    bool types(std::uint32_t keycode, std::uint32_t keysym) const;

private:
    std::vector<std::uint32_t> freeKeycodes() const;

    QByteArray canonical;
    xkb_keymap *keymap = nullptr;
};

#endif // NOLU_VIRTUALKEYMAP_LINUX_H

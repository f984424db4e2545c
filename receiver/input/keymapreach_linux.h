#ifndef NOLU_KEYMAPREACH_LINUX_H
#define NOLU_KEYMAPREACH_LINUX_H

#include <QByteArray>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

struct xkb_keymap;

// What a compositor's keymap lets the receiver type. The compositor finds a
// key symbol the portal sends only in the layout (group) that is active,
// and only where Shift or AltGr reaches it; a character that layout has no
// such key for is lost. Where the receiver presses keys itself (libei), it
// goes the same way: the first key that has the symbol, with Shift or AltGr
// held around it. Many characters the layout lacks are still within
// reach of the layout's dead keys or its Compose key, which clients combine
// themselves with their compose table: 'é' is dead_acute, e on a German
// layout, and Multi_key, apostrophe, e with a Compose key.
//
// The compose table cannot be listed, so it is probed: every key symbol the
// group has is fed after each that starts a sequence, up to
// MaxSequenceLength symbols. Built once per keymap; answers are lookups,
// but for keyStroke() under locks, which works the level out in a state of
// the keymap and counts a reference to it: its callers take turns.
class KeymapReach
{
public:
    // Symbols in the longest sequence tried: Multi_key and two more.
    static constexpr int MaxSequenceLength = 3;
    // Bounds a keymap text the compositor hands over (bytes); real ones
    // are well under 100 KiB.
    static constexpr int MaxKeymapSize = 4 * 1024 * 1024;
    // The key symbols of one group taken into account; real layouts have
    // a few hundred.
    static constexpr int MaxGroupKeysyms = 2000;
    // Sequences fed to the compose table per group: real layouts with a
    // Compose key and the usual table need about 40,000 (a few
    // milliseconds); a table that composes almost everything stops here.
    static constexpr int MaxProbes = 250000;

    // Reads an XKB text keymap; clients compose by the compose table of
    // composeLocale (the C table when that has none).
    KeymapReach(const QByteArray &keymapText, const QByteArray &composeLocale);
    ~KeymapReach();
    KeymapReach(const KeymapReach &) = delete;
    KeymapReach &operator=(const KeymapReach &) = delete;

    // A key to press, held modifiers around it, for one key symbol. Key
    // codes are XKB's (evdev codes + 8); 0 is none.
    struct KeyStroke
    {
        std::uint32_t keycode = 0;
        std::uint32_t shiftKeycode = 0; // pressed around the key where non-zero
        std::uint32_t altGrKeycode = 0;
        // Tapped before the key and again after its press where non-zero:
        // Caps Lock, lifted for a key no modifier gets past it (fr: 'é').
        std::uint32_t capsLockKeycode = 0;
        bool isValid() const { return keycode != 0; }
    };

    // False when the text is no keymap; such a reach answers nothing.
    bool isValid() const { return !groups.empty(); }
    int groupCount() const { return int(groups.size()); }

    // The key symbols to press and release in turn to type codePoint in
    // group: keysym itself, or another symbol of the same character, when
    // the compositor can type it (one symbol), else the shortest sequence
    // that composes it; empty when the group cannot type it. An unknown
    // group (negative) counts every group's keys, and sequences of the
    // first, as the compositor then may be in any of them.
    std::vector<std::uint32_t> keysyms(std::uint32_t codePoint, std::uint32_t keysym, int group) const;
    // The key that types keysym in group (negative: the first), with the
    // modifiers its level needs; invalid when the group cannot type it.
    // Locked modifiers (the keyboard's locked mask, as XKB serialises it)
    // act on the key too: with Caps Lock, 'a' needs Shift and 'A' none.
    // Where no choice of Shift and AltGr gets past Caps Lock, it is lifted
    // for the press by its key; where nothing does, the key goes as
    // without locks.
    KeyStroke keyStroke(std::uint32_t keysym, int group, std::uint32_t lockedModifiers = 0) const;

private:
    struct Group
    {
        std::vector<std::uint32_t> keysyms;                          // typeable, sorted
        std::map<std::uint32_t, KeyStroke> strokes;                  // typeable key symbol -> its key
        std::map<std::uint32_t, std::uint32_t> characters;           // code point -> key symbol
        std::map<std::uint32_t, std::vector<std::uint32_t>> composed; // code point -> sequence
        std::uint32_t shiftMask = 0;  // the modifiers the group's Shift key sets
        std::uint32_t altGrMask = 0;
        std::uint32_t capsLockKeycode = 0; // the bare key that toggles Caps Lock
    };
    struct KeymapUnref
    {
        void operator()(xkb_keymap *keymap) const;
    };

    // The Shift and AltGr around keycode that, with locked, type keysym;
    // false when none do.
    bool modifiersFor(const Group &group, std::uint32_t groupIndex, std::uint32_t keycode, std::uint32_t keysym,
                      std::uint32_t locked, KeyStroke *stroke) const;

    std::vector<Group> groups;
    std::unique_ptr<xkb_keymap, KeymapUnref> keymap;
    std::uint32_t capsLockMask = 0;
};

#endif // NOLU_KEYMAPREACH_LINUX_H

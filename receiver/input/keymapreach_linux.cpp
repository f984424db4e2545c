#include "keymapreach_linux.h"

#include <QList>
#include <QString>

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <map>

namespace {

template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *object) const { Free(object); }
};
using Context = std::unique_ptr<xkb_context, Deleter<xkb_context, xkb_context_unref>>;
using ComposeTable = std::unique_ptr<xkb_compose_table, Deleter<xkb_compose_table, xkb_compose_table_unref>>;
using ComposeState = std::unique_ptr<xkb_compose_state, Deleter<xkb_compose_state, xkb_compose_state_unref>>;

// The key symbols the compositor can type in the group, each with its key,
// found as the compositor finds them: the first key in keycode order, short
// of the last keycode, that has the symbol at any level, the group wrapped
// into the key's own range. It reaches the second level with Shift and the
// third with AltGr (ISO_Level3_Shift), where the group has those, and
// presses the key bare for any other level, which types something else:
// such symbols are left out.
std::map<std::uint32_t, KeymapReach::KeyStroke> groupStrokes(xkb_keymap *keymap, xkb_layout_index_t group)
{
    struct First
    {
        xkb_keycode_t key;
        xkb_level_index_t level;
    };
    std::map<std::uint32_t, First> first;
    const xkb_keycode_t end = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key < end; ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, group);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t *syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, key, group, level, &syms);
            for (int i = 0; i < count && first.size() < size_t(KeymapReach::MaxGroupKeysyms); ++i)
                first.emplace(syms[i], First { key, level });
        }
    }
    const auto bareKey = [&](std::uint32_t modifier) -> xkb_keycode_t {
        const auto found = first.find(modifier);
        return found != first.end() && found->second.level == 0 ? found->second.key : 0;
    };
    const xkb_keycode_t shift = bareKey(XKB_KEY_Shift_L);
    const xkb_keycode_t altGr = bareKey(XKB_KEY_ISO_Level3_Shift);
    const xkb_level_index_t highest = altGr ? 2 : shift ? 1 : 0;
    std::map<std::uint32_t, KeymapReach::KeyStroke> typeable;
    for (const auto &[keysym, at] : first) {
        if (at.level > highest || (at.level == 1 && !shift))
            continue;
        KeymapReach::KeyStroke stroke;
        stroke.keycode = at.key;
        stroke.shiftKeycode = at.level == 1 ? shift : 0;
        stroke.altGrKeycode = at.level == 2 ? altGr : 0;
        typeable.emplace(keysym, stroke);
    }
    return typeable;
}

// The modifiers a key sets while it is held alone, in group.
std::uint32_t heldModifiers(xkb_keymap *keymap, xkb_layout_index_t group, xkb_keycode_t key)
{
    if (!key)
        return 0;
    xkb_state *state = xkb_state_new(keymap);
    if (!state)
        return 0;
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, group);
    xkb_state_update_key(state, key, XKB_KEY_DOWN);
    const std::uint32_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(state);
    return mask;
}

// The one character a finished sequence yields; 0 for none or several.
std::uint32_t composedCharacter(xkb_compose_state *state)
{
    char utf8[64];
    const int size = xkb_compose_state_get_utf8(state, utf8, sizeof utf8);
    if (size <= 0 || size >= int(sizeof utf8))
        return 0;
    const QList<uint> characters = QString::fromUtf8(utf8, size).toUcs4();
    return characters.size() == 1 ? characters.constFirst() : 0;
}

// Feeds a sequence afresh; nothing comes of a symbol the table does not
// take (a modifier).
xkb_compose_status feed(xkb_compose_state *state, const std::vector<std::uint32_t> &sequence)
{
    xkb_compose_state_reset(state);
    for (std::uint32_t keysym : sequence) {
        if (xkb_compose_state_feed(state, keysym) != XKB_COMPOSE_FEED_ACCEPTED)
            return XKB_COMPOSE_NOTHING;
    }
    return xkb_compose_state_get_status(state);
}

} // namespace

KeymapReach::KeymapReach(const QByteArray &keymapText, const QByteArray &composeLocale)
{
    if (keymapText.isEmpty() || keymapText.size() > MaxKeymapSize)
        return;
    // A text keymap includes nothing, so no search paths; the compose table
    // is found by the locale, and the user's own (~/.XCompose) goes first,
    // as in the clients that compose.
    const Context context(
        xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (!context)
        return;
    // A locale without a table is answered below; the library need not say it.
    xkb_context_set_log_level(context.get(), XKB_LOG_LEVEL_CRITICAL);
    const QByteArray text = keymapText.endsWith('\0') ? keymapText.left(keymapText.size() - 1) : keymapText;
    keymap.reset(xkb_keymap_new_from_buffer(context.get(), text.constData(), size_t(text.size()),
                                            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return;
    ComposeTable table(xkb_compose_table_new_from_locale(context.get(), composeLocale.constData(),
                                                         XKB_COMPOSE_COMPILE_NO_FLAGS));
    if (!table)
        table.reset(xkb_compose_table_new_from_locale(context.get(), "C", XKB_COMPOSE_COMPILE_NO_FLAGS));
    const ComposeState state(table ? xkb_compose_state_new(table.get(), XKB_COMPOSE_STATE_NO_FLAGS) : nullptr);

    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CAPS);
    capsLockMask = caps == XKB_MOD_INVALID ? 0 : std::uint32_t(1) << caps;
    const xkb_layout_index_t count = xkb_keymap_num_layouts(keymap.get());
    for (xkb_layout_index_t index = 0; index < count; ++index) {
        Group group;
        group.strokes = groupStrokes(keymap.get(), index);
        const auto modifierKey = [&](std::uint32_t keysym) {
            const auto found = group.strokes.find(keysym);
            return found == group.strokes.end() ? xkb_keycode_t(0) : found->second.keycode;
        };
        group.shiftMask = heldModifiers(keymap.get(), index, modifierKey(XKB_KEY_Shift_L));
        group.altGrMask = heldModifiers(keymap.get(), index, modifierKey(XKB_KEY_ISO_Level3_Shift));
        const auto capsLock = group.strokes.find(XKB_KEY_Caps_Lock);
        if (capsLock != group.strokes.end() && !capsLock->second.shiftKeycode && !capsLock->second.altGrKeycode)
            group.capsLockKeycode = capsLock->second.keycode;
        for (const auto &typeable : group.strokes)
            group.keysyms.push_back(typeable.first);
        for (std::uint32_t keysym : group.keysyms) {
            if (const std::uint32_t character = xkb_keysym_to_utf32(keysym))
                group.characters.emplace(character, keysym); // the lowest symbol: '1' before keypad 1
        }
        if (state) {
            // Breadth first, so that the shortest sequence is the one kept.
            std::vector<std::vector<std::uint32_t>> open;
            for (std::uint32_t keysym : group.keysyms)
                open.push_back({ keysym });
            int probes = 0;
            while (!open.empty() && int(open.front().size()) < MaxSequenceLength) {
                std::vector<std::vector<std::uint32_t>> longer;
                for (const std::vector<std::uint32_t> &start : open) {
                    if (feed(state.get(), start) != XKB_COMPOSE_COMPOSING)
                        continue;
                    for (std::uint32_t keysym : group.keysyms) {
                        if (++probes > MaxProbes)
                            break;
                        std::vector<std::uint32_t> sequence = start;
                        sequence.push_back(keysym);
                        const xkb_compose_status status = feed(state.get(), sequence);
                        if (status == XKB_COMPOSE_COMPOSING) {
                            longer.push_back(std::move(sequence));
                        } else if (status == XKB_COMPOSE_COMPOSED) {
                            const std::uint32_t character = composedCharacter(state.get());
                            if (character && !group.characters.count(character))
                                group.composed.emplace(character, std::move(sequence));
                        }
                    }
                }
                open = std::move(longer);
            }
        }
        groups.push_back(std::move(group));
    }
}

KeymapReach::~KeymapReach() = default;

std::vector<std::uint32_t> KeymapReach::keysyms(std::uint32_t codePoint, std::uint32_t keysym, int index) const
{
    if (groups.empty())
        return {};
    std::vector<const Group *> direct;
    if (index < 0) {
        for (const Group &each : groups)
            direct.push_back(&each);
    } else {
        // The compositor wraps a group beyond the last into range.
        direct.push_back(&groups[size_t(index) % groups.size()]);
    }
    for (const Group *each : direct) {
        if (std::binary_search(each->keysyms.begin(), each->keysyms.end(), keysym))
            return { keysym };
    }
    for (const Group *each : direct) {
        const auto same = each->characters.find(codePoint);
        if (same != each->characters.end())
            return { same->second };
    }
    const Group *composing = direct.front();
    const auto sequence = composing->composed.find(codePoint);
    return sequence == composing->composed.end() ? std::vector<std::uint32_t>() : sequence->second;
}

void KeymapReach::KeymapUnref::operator()(xkb_keymap *keymap) const
{
    xkb_keymap_unref(keymap);
}

// The key stays the one found without locks; the modifiers around it are
// those that, with the locks, reach the symbol as the compositor's state
// and its clients then read it (Caps Lock capitalising what it does not
// consume included).
KeymapReach::KeyStroke KeymapReach::keyStroke(std::uint32_t keysym, int index, std::uint32_t lockedModifiers) const
{
    if (groups.empty())
        return {};
    const xkb_layout_index_t groupIndex = index < 0 ? 0 : xkb_layout_index_t(size_t(index) % groups.size());
    const Group &group = groups[groupIndex];
    const auto found = group.strokes.find(keysym);
    if (found == group.strokes.end())
        return {};
    KeyStroke stroke = found->second;
    if (!lockedModifiers || modifiersFor(group, groupIndex, stroke.keycode, keysym, lockedModifiers, &stroke))
        return stroke;
    if ((lockedModifiers & capsLockMask) && group.capsLockKeycode
        && modifiersFor(group, groupIndex, stroke.keycode, keysym, lockedModifiers & ~capsLockMask, &stroke)) {
        stroke.capsLockKeycode = group.capsLockKeycode;
        return stroke;
    }
    return found->second;
}

bool KeymapReach::modifiersFor(const Group &group, std::uint32_t groupIndex, std::uint32_t keycode,
                               std::uint32_t keysym, std::uint32_t locked, KeyStroke *stroke) const
{
    const std::uint32_t shiftKeycode = group.shiftMask ? group.strokes.at(XKB_KEY_Shift_L).keycode : 0;
    const std::uint32_t altGrKeycode = group.altGrMask ? group.strokes.at(XKB_KEY_ISO_Level3_Shift).keycode : 0;
    xkb_state *state = xkb_state_new(keymap.get());
    if (!state)
        return false;
    bool typed = false;
    for (const bool altGr : { false, true }) {
        for (const bool shift : { false, true }) {
            if (typed || (shift && !shiftKeycode) || (altGr && !altGrKeycode))
                continue;
            const std::uint32_t depressed = (shift ? group.shiftMask : 0) | (altGr ? group.altGrMask : 0);
            xkb_state_update_mask(state, depressed, 0, locked, 0, 0, groupIndex);
            typed = xkb_state_key_get_one_sym(state, keycode) == keysym;
            if (typed) {
                stroke->shiftKeycode = shift ? shiftKeycode : 0;
                stroke->altGrKeycode = altGr ? altGrKeycode : 0;
            }
        }
    }
    xkb_state_unref(state);
    return typed;
}

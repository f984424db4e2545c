#include "virtualkeymap_linux.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bitset>

namespace {

xkb_context *newContext()
{
    // A text keymap includes nothing, so no search paths are needed for it.
    return xkb_context_new(XKB_CONTEXT_NO_FLAGS);
}

// The mask with the fewest modifiers that reaches level; for level 0 that
// is no modifier at all.
bool levelMask(xkb_keymap *keymap, xkb_keycode_t key, xkb_layout_index_t group, xkb_level_index_t level,
               xkb_mod_mask_t *mask)
{
    xkb_mod_mask_t masks[16];
    const size_t count = xkb_keymap_key_get_mods_for_level(keymap, key, group, level, masks, 16);
    if (count == 0)
        return false;
    *mask = *std::min_element(masks, masks + count, [](xkb_mod_mask_t a, xkb_mod_mask_t b) {
        return std::bitset<32>(a).count() < std::bitset<32>(b).count();
    });
    return true;
}

// Where the section keyword's block ends: the line "};" after it.
qsizetype sectionEnd(const QByteArray &text, const char *keyword)
{
    const qsizetype start = text.indexOf(keyword);
    if (start < 0)
        return -1;
    const qsizetype end = text.indexOf("\n};", start);
    return end < 0 ? -1 : end + 1;
}

} // namespace

VirtualKeymap::VirtualKeymap(const QByteArray &text)
    : source(text)
{
    if (text.isEmpty())
        return;
    xkb_context *context = newContext();
    if (!context)
        return;
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    const QByteArray terminated = text.endsWith('\0') ? text.left(text.size() - 1) : text;
    keymap = xkb_keymap_new_from_buffer(context, terminated.constData(), size_t(terminated.size()),
                                        XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
}

VirtualKeymap::~VirtualKeymap()
{
    xkb_keymap_unref(keymap);
}

QByteArray VirtualKeymap::defaultText()
{
    xkb_context *context = newContext();
    if (!context)
        return {};
    QByteArray text;
    if (xkb_keymap *keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS)) {
        char *string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = QByteArray(string);
        free(string);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

VirtualKeymap::Key VirtualKeymap::find(std::uint32_t keysym, std::uint32_t group) const
{
    if (!keymap || keysym == 0)
        return {};
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
    std::vector<xkb_layout_index_t> order;
    if (groups > 0)
        order.push_back(group % groups);
    for (xkb_layout_index_t other = 0; other < groups; ++other) {
        if (other != order.front())
            order.push_back(other);
    }
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t max = xkb_keymap_max_keycode(keymap);
    for (xkb_layout_index_t each : order) {
        Key best;
        xkb_level_index_t bestLevel = 0;
        for (xkb_keycode_t key = min; key <= max; ++key) {
            if (xkb_keymap_num_layouts_for_key(keymap, key) <= each)
                continue; // the key would be read in a wrapped group
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, each);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                if (best.keycode && level >= bestLevel)
                    break;
                const xkb_keysym_t *syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, key, each, level, &syms);
                if (count != 1 || syms[0] != keysym)
                    continue;
                xkb_mod_mask_t mask = 0;
                if (!levelMask(keymap, key, each, level, &mask))
                    continue;
                best = { key, each, mask };
                bestLevel = level;
                break;
            }
            if (best.keycode && bestLevel == 0)
                break;
        }
        if (best.keycode)
            return best;
    }
    return {};
}

std::uint32_t VirtualKeymap::modifiersOf(const std::vector<std::uint32_t> &heldKeycodes) const
{
    if (!keymap || heldKeycodes.empty())
        return 0;
    xkb_state *state = xkb_state_new(keymap);
    if (!state)
        return 0;
    for (std::uint32_t keycode : heldKeycodes)
        xkb_state_update_key(state, keycode, XKB_KEY_DOWN);
    const std::uint32_t depressed = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
    xkb_state_unref(state);
    return depressed;
}

std::vector<std::uint32_t> VirtualKeymap::spareKeycodes() const
{
    std::vector<std::uint32_t> spare;
    if (!keymap)
        return spare;
    const xkb_keycode_t min = xkb_keymap_min_keycode(keymap);
    const xkb_keycode_t top = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), MaxSpareKeycode);
    for (xkb_keycode_t key = top; key >= min && key > 0; --key) {
        bool typesSomething = false;
        const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, key);
        for (xkb_layout_index_t group = 0; group < groups && !typesSomething; ++group) {
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, group);
            for (xkb_level_index_t level = 0; level < levels && !typesSomething; ++level) {
                const xkb_keysym_t *syms = nullptr;
                typesSomething = xkb_keymap_key_get_syms_by_level(keymap, key, group, level, &syms) > 0;
            }
        }
        if (!typesSomething)
            spare.push_back(key);
    }
    return spare;
}

// The text gains one symbols line per keycode, and a name for a keycode the
// keycodes section leaves unnamed. Lines added last win over what the
// section said before.
QByteArray VirtualKeymap::withSpares(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &keycodeKeysyms) const
{
    QByteArray text = source.endsWith('\0') ? source.left(source.size() - 1) : source;
    if (!keymap || keycodeKeysyms.empty())
        return text;
    QByteArray names;
    QByteArray symbols;
    for (const auto &[keycode, keysym] : keycodeKeysyms) {
        QByteArray name = xkb_keymap_key_get_name(keymap, keycode);
        if (name.isEmpty()) {
            name = "N" + QByteArray::number(keycode); // at most four characters, as X has them
            names += "\t<" + name + "> = " + QByteArray::number(keycode) + ";\n";
        }
        char keysymName[64];
        if (xkb_keysym_get_name(keysym, keysymName, sizeof keysymName) <= 0)
            continue;
        symbols += "\tkey <" + name + "> { [ " + QByteArray(keysymName) + " ] };\n";
    }
    const qsizetype symbolsEnd = sectionEnd(text, "xkb_symbols");
    if (symbolsEnd < 0)
        return text;
    text.insert(symbolsEnd, symbols);
    if (!names.isEmpty()) {
        const qsizetype keycodesEnd = sectionEnd(text, "xkb_keycodes");
        if (keycodesEnd >= 0)
            text.insert(keycodesEnd, names);
    }
    return text;
}

bool VirtualKeymap::types(std::uint32_t keycode, std::uint32_t keysym) const
{
    if (!keymap)
        return false;
    const xkb_keysym_t *syms = nullptr;
    return xkb_keymap_key_get_syms_by_level(keymap, keycode, 0, 0, &syms) == 1 && syms[0] == keysym;
}

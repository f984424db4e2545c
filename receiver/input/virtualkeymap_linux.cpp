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

namespace {

// The mark's symbol: one no layout puts on a key that otherwise types nothing.
constexpr std::uint32_t MarkKeysym = 0xffffff; // VoidSymbol

} // namespace

VirtualKeymap::VirtualKeymap(const QByteArray &text)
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
    if (keymap) {
        char *string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        canonical = QByteArray(string);
        free(string);
    }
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

// Keys beyond the X protocol's keycodes come last: XWayland clients could
// not read them.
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
    const std::pair<xkb_keycode_t, xkb_keycode_t> ranges[] = { { min, std::min<xkb_keycode_t>(max, MaxSpareKeycode) },
                                                               { MaxSpareKeycode + 1, max } };
    for (const auto &[first, last] : ranges) {
        for (xkb_layout_index_t each : order) {
            Key best;
            xkb_level_index_t bestLevel = 0;
            for (xkb_keycode_t key = first; key <= last; ++key) {
                if (xkb_keymap_num_layouts_for_key(keymap, key) <= each)
                    continue; // the key would be read in a wrapped group
                const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, each);
                for (xkb_level_index_t level = 0; level < levels && !(best.keycode && level >= bestLevel); ++level) {
                    const xkb_keysym_t *syms = nullptr;
                    xkb_mod_mask_t mask = 0;
                    if (xkb_keymap_key_get_syms_by_level(keymap, key, each, level, &syms) == 1 && syms[0] == keysym
                        && levelMask(keymap, key, each, level, &mask)) {
                        best = { key, each, mask };
                        bestLevel = level;
                    }
                }
                if (best.keycode && bestLevel == 0)
                    break;
            }
            if (best.keycode)
                return best;
        }
    }
    return {};
}

VirtualKeymap::Key VirtualKeymap::findCharacter(std::uint32_t codePoint, std::uint32_t keysym,
                                               std::uint32_t group) const
{
    constexpr std::uint32_t UnicodeKeysymBase = 0x1000000;
    Key key = find(keysym, group);
    for (const std::uint32_t other : { xkb_utf32_to_keysym(codePoint), UnicodeKeysymBase + codePoint }) {
        if (!key.keycode && other != keysym)
            key = find(other, group);
    }
    return key;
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
    std::vector<std::uint32_t> spare = freeKeycodes();
    if (!spare.empty())
        spare.erase(spare.begin());
    return spare;
}

bool VirtualKeymap::lendsSparesIn(const VirtualKeymap &other) const
{
    const std::vector<std::uint32_t> free = freeKeycodes();
    return !free.empty() && other.types(free.front(), MarkKeysym);
}

std::vector<std::uint32_t> VirtualKeymap::freeKeycodes() const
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
    QByteArray text = canonical;
    const std::vector<std::uint32_t> free = freeKeycodes();
    if (!keymap || keycodeKeysyms.empty() || free.empty())
        return text;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lent = keycodeKeysyms;
    lent.emplace_back(free.front(), MarkKeysym);
    QByteArray names;
    QByteArray symbols;
    for (const auto &[keycode, keysym] : lent) {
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

#include "layoutkeys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// The group a key uses when the keyboard's group lies beyond the key's own
// groups, by the rule the key carries (as the server itself resolves it).
int keyGroup(XkbDescPtr keymap, unsigned keycode, int group)
{
    const int groups = XkbKeyNumGroups(keymap, keycode);
    if (group < groups)
        return group;
    const unsigned char info = XkbKeyGroupInfo(keymap, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
    }
    default:
        return group % groups;
    }
}

// The shift level that the modifiers select on a key of this type.
int levelOf(const XkbKeyTypeRec &type, unsigned modifiers)
{
    const unsigned relevant = modifiers & type.mods.mask;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec &entry = type.map[i];
        if (entry.active && entry.mods.mask == relevant)
            return entry.level;
    }
    return 0;
}

} // namespace

LayoutKeys::LayoutKeys(Display *x11Display)
    : display(x11Display)
{
}

LayoutKeys::~LayoutKeys()
{
    invalidate();
}

void LayoutKeys::invalidate()
{
    if (keymap)
        XkbFreeKeyboard(keymap, 0, True);
    keymap = nullptr;
}

LayoutKeys::Key LayoutKeys::find(std::uint32_t keysym, int group, const std::function<bool(unsigned)> &skip)
{
    if (!keymap)
        keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keymap || !keymap->map)
        return {};

    Key withShift;
    for (unsigned keycode = keymap->min_key_code; keycode <= keymap->max_key_code; ++keycode) {
        if (XkbKeyNumGroups(keymap, keycode) == 0 || skip(keycode))
            continue;
        const int keyGroupIndex = keyGroup(keymap, keycode, group);
        const XkbKeyTypeRec *type = XkbKeyKeyType(keymap, keycode, keyGroupIndex);
        const int levels = type->num_levels;
        const int plainLevel = levelOf(*type, 0);
        const int shiftedLevel = levelOf(*type, ShiftMask);
        if (plainLevel < levels && XkbKeySymEntry(keymap, keycode, plainLevel, keyGroupIndex) == keysym)
            return { keycode, false };
        if (!withShift.keycode && shiftedLevel < levels
            && XkbKeySymEntry(keymap, keycode, shiftedLevel, keyGroupIndex) == keysym)
            withShift = { keycode, true };
    }
    return withShift;
}

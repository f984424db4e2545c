#include "layoutkeys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>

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

bool LayoutKeys::fetch()
{
    if (!keymap) {
        keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        groups = keymap && keymap->map ? groupCount() : 0;
    }
    return keymap && keymap->map;
}

LayoutKeys::Key LayoutKeys::find(std::uint32_t keysym, int group, const std::function<bool(unsigned)> &skip)
{
    if (!fetch())
        return {};
    Key found = findInGroup(keysym, group, skip);
    for (int other = 0; !found.keycode && other < groups; ++other) {
        if (other != group)
            found = findInGroup(keysym, other, skip);
    }
    return found;
}

LayoutKeys::Key LayoutKeys::findInGroup(std::uint32_t keysym, int group, const std::function<bool(unsigned)> &skip) const
{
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
            return { keycode, false, group };
        if (!withShift.keycode && shiftedLevel < levels
            && XkbKeySymEntry(keymap, keycode, shiftedLevel, keyGroupIndex) == keysym)
            withShift = { keycode, true, group };
    }
    return withShift;
}

// The keymap's groups: as many as its key with the most.
int LayoutKeys::groupCount() const
{
    int groups = 0;
    for (unsigned keycode = keymap->min_key_code; keycode <= keymap->max_key_code; ++keycode)
        groups = std::max(groups, int(XkbKeyNumGroups(keymap, keycode)));
    return groups;
}

#ifndef NOLU_TEST_KEYMAPTEXT_H
#define NOLU_TEST_KEYMAPTEXT_H

#include <QByteArray>

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

// The text keymap a compositor hands its clients for the given layouts;
// empty when xkb-data has no such layout.
inline QByteArray keymapText(const char *layout, const char *variant = "", const char *options = "")
{
    xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names { "evdev", "pc105", layout, variant, options };
    xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    QByteArray text;
    if (keymap) {
        char *string = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        text = string;
        std::free(string);
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    return text;
}

#endif // NOLU_TEST_KEYMAPTEXT_H

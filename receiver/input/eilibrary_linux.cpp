#include "eilibrary_linux.h"

#include <QLoggingCategory>

#include <dlfcn.h>

Q_DECLARE_LOGGING_CATEGORY(lcInputPortal)

namespace {

template<typename Function>
bool bind(void *handle, Function &function, const char *name)
{
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function)
        qCInfo(lcInputPortal, "libei lacks %s; input goes through the desktop portal's calls.", name);
    return function != nullptr;
}

} // namespace

const EiLibrary *EiLibrary::load()
{
    static const EiLibrary *const library = []() -> const EiLibrary * {
        // The user's way back to the portal's calls, should a compositor's
        // input server misbehave; also how the two roads are compared.
        if (qEnvironmentVariableIsSet("NOLU_NO_LIBEI")) {
            qCInfo(lcInputPortal, "NOLU_NO_LIBEI is set: input goes through the desktop portal's calls.");
            return nullptr;
        }
        void *handle = dlopen("libei.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        static EiLibrary loaded;
        if (!loaded.resolve(handle)) {
            dlclose(handle);
            return nullptr;
        }
        return &loaded;
    }();
    return library;
}

bool EiLibrary::resolve(void *handle)
{
    return bind(handle, newSender, "ei_new_sender") && bind(handle, configureName, "ei_configure_name")
        && bind(handle, setupBackendFd, "ei_setup_backend_fd") && bind(handle, unref, "ei_unref")
        && bind(handle, fd, "ei_get_fd") && bind(handle, dispatch, "ei_dispatch")
        && bind(handle, nextEvent, "ei_get_event") && bind(handle, now, "ei_now")
        && bind(handle, newPing, "ei_new_ping") && bind(handle, ping, "ei_ping")
        && bind(handle, pingUnref, "ei_ping_unref") && bind(handle, eventUnref, "ei_event_unref")
        && bind(handle, eventType, "ei_event_get_type") && bind(handle, eventSeat, "ei_event_get_seat")
        && bind(handle, eventDevice, "ei_event_get_device") && bind(handle, eventPing, "ei_event_pong_get_ping")
        && bind(handle, eventGroup, "ei_event_keyboard_get_xkb_group")
        && bind(handle, eventLockedModifiers, "ei_event_keyboard_get_xkb_mods_locked")
        && bind(handle, bindCapabilities, "ei_seat_bind_capabilities")
        && bind(handle, deviceRef, "ei_device_ref") && bind(handle, deviceUnref, "ei_device_unref")
        && bind(handle, deviceHasCapability, "ei_device_has_capability")
        && bind(handle, deviceName, "ei_device_get_name")
        && bind(handle, deviceKeymap, "ei_device_keyboard_get_keymap")
        && bind(handle, startEmulating, "ei_device_start_emulating")
        && bind(handle, stopEmulating, "ei_device_stop_emulating") && bind(handle, frame, "ei_device_frame")
        && bind(handle, pointerMotion, "ei_device_pointer_motion") && bind(handle, button, "ei_device_button_button")
        && bind(handle, scrollDiscrete, "ei_device_scroll_discrete") && bind(handle, key, "ei_device_keyboard_key")
        && bind(handle, keymapType, "ei_keymap_get_type") && bind(handle, keymapFd, "ei_keymap_get_fd")
        && bind(handle, keymapSize, "ei_keymap_get_size");
}

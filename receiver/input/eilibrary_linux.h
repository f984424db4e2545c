#ifndef NOLU_EILIBRARY_LINUX_H
#define NOLU_EILIBRARY_LINUX_H

#include <cstddef>
#include <cstdint>

struct ei;
struct ei_device;
struct ei_event;
struct ei_keymap;
struct ei_ping;
struct ei_seat;

// libei, the client side of a compositor's emulated input server, loaded
// when the program starts using it rather than linked: the oldest desktops
// this program runs on have no libei at all, and the same build must run
// there. The functions are the documented ones of libei 1.4 and later
// (soname libei.so.1), declared here with the values of their enumerations.
// Loaded once and never unloaded; thread-safe.
class EiLibrary
{
public:
    // Event types (enum ei_event_type).
    static constexpr int EventConnect = 1;
    static constexpr int EventDisconnect = 2;
    static constexpr int EventSeatAdded = 3;
    static constexpr int EventSeatRemoved = 4;
    static constexpr int EventDeviceAdded = 5;
    static constexpr int EventDeviceRemoved = 6;
    static constexpr int EventDevicePaused = 7;
    static constexpr int EventDeviceResumed = 8;
    static constexpr int EventKeyboardModifiers = 9;
    static constexpr int EventPong = 90;

    // Device capabilities (enum ei_device_capability).
    static constexpr int CapabilityPointer = 1 << 0;
    static constexpr int CapabilityPointerAbsolute = 1 << 1;
    static constexpr int CapabilityKeyboard = 1 << 2;
    static constexpr int CapabilityScroll = 1 << 4;
    static constexpr int CapabilityButton = 1 << 5;

    static constexpr int KeymapTypeXkb = 1;

    // The library, or null where it or one of the functions is missing.
    static const EiLibrary *load();

    ei *(*newSender)(void *userData) = nullptr;
    void (*configureName)(ei *, const char *name) = nullptr;
    int (*setupBackendFd)(ei *, int fd) = nullptr;
    ei *(*unref)(ei *) = nullptr;
    int (*fd)(ei *) = nullptr;
    void (*dispatch)(ei *) = nullptr;
    ei_event *(*nextEvent)(ei *) = nullptr;
    std::uint64_t (*now)(ei *) = nullptr;
    ei_ping *(*newPing)(ei *) = nullptr;
    void (*ping)(ei_ping *) = nullptr;
    ei_ping *(*pingUnref)(ei_ping *) = nullptr;

    ei_event *(*eventUnref)(ei_event *) = nullptr;
    int (*eventType)(ei_event *) = nullptr;
    ei_seat *(*eventSeat)(ei_event *) = nullptr;
    ei_device *(*eventDevice)(ei_event *) = nullptr;
    ei_ping *(*eventPing)(ei_event *) = nullptr;
    std::uint32_t (*eventGroup)(ei_event *) = nullptr;
    std::uint32_t (*eventLockedModifiers)(ei_event *) = nullptr;

    // Variadic, the list of capabilities ended by a null pointer.
    void (*bindCapabilities)(ei_seat *, ...) = nullptr;

    ei_device *(*deviceRef)(ei_device *) = nullptr;
    ei_device *(*deviceUnref)(ei_device *) = nullptr;
    bool (*deviceHasCapability)(ei_device *, int capability) = nullptr;
    const char *(*deviceName)(ei_device *) = nullptr;
    ei_keymap *(*deviceKeymap)(ei_device *) = nullptr;
    void (*startEmulating)(ei_device *, std::uint32_t sequence) = nullptr;
    void (*stopEmulating)(ei_device *) = nullptr;
    void (*frame)(ei_device *, std::uint64_t microseconds) = nullptr;
    void (*pointerMotion)(ei_device *, double dx, double dy) = nullptr;
    void (*button)(ei_device *, std::uint32_t code, bool pressed) = nullptr;
    void (*scrollDiscrete)(ei_device *, std::int32_t x, std::int32_t y) = nullptr;
    void (*key)(ei_device *, std::uint32_t evdevCode, bool pressed) = nullptr;

    int (*keymapType)(ei_keymap *) = nullptr;
    int (*keymapFd)(ei_keymap *) = nullptr;
    std::size_t (*keymapSize)(ei_keymap *) = nullptr;

private:
    EiLibrary() = default;
    bool resolve(void *handle);
};

#endif // NOLU_EILIBRARY_LINUX_H

#ifndef NOLU_EISENDER_LINUX_H
#define NOLU_EISENDER_LINUX_H

#include "portalinputqueue_linux.h"

#include <QByteArray>

#include <memory>

// One libei sender connection to the compositor's emulated input server,
// on the socket the desktop portal hands out. It binds the seat's pointer,
// absolute pointer, button, scroll and keyboard capabilities; the
// compositor answers with devices of its choice (one per kind, as a rule),
// each of which it resumes when it takes input. Before a resumed device's
// first event a ping round trip to the compositor must come back: mutter
// drops what arrives right after it resumed a device. Each event goes out
// as its own frame, one socket write.
//
// Not thread-safe, and takes no lock: its owner locks around every call.
class EiSender
{
public:
    // What a dispatch() brought.
    struct News
    {
        bool ready = false;        // a device can take events now
        bool disconnected = false; // the compositor ended the connection
        bool keymapChanged = false;
        QByteArray keymap;         // the keyboard's XKB text keymap; empty: none
        // The keyboard's active layout group, and its locked modifiers (Caps
        // Lock) as XKB serialises them; -1: unchanged. A keyboard added
        // starts in the first group with none locked, until it is told.
        int group = -1;
        std::int64_t lockedModifiers = -1;
    };

    // Bytes written to the compositor and not yet read by it, as the kernel
    // counts them (with its bookkeeping, several hundred bytes a message:
    // this is some 40 events), beyond which events wait: a phone that sends
    // faster than the compositor reads must not fill the socket, whose
    // default buffer is 208 KiB.
    static constexpr std::size_t MaxUnread = 64 * 1024;

    // Connects on the socket, which it takes over; null without libei or
    // when libei refuses the socket (which it then closes).
    static std::unique_ptr<EiSender> connect(int socket);
    ~EiSender();
    EiSender(const EiSender &) = delete;
    EiSender &operator=(const EiSender &) = delete;

    // The descriptor to watch for reading; call dispatch() when it is.
    int eventDescriptor() const;
    News dispatch();

    bool isConnected() const;
    // Whether an event of this kind reaches a device now, once a device has
    // settled, or never (no device of its kind). Keysyms never do: the
    // keyboard takes key codes only.
    enum class Route { Now, Later, Never };
    Route route(PortalNotification::Kind kind) const;
    // Sends one event as one frame; false when no device takes it now.
    // Key codes are evdev codes.
    bool send(const PortalNotification &event);
    std::size_t unread() const;
    // Waits at most timeoutMs for the compositor to read what was written:
    // a connection closed straight after its last frame loses the tail.
    void drain(int timeoutMs);

private:
    struct Private;
    explicit EiSender(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

#endif // NOLU_EISENDER_LINUX_H

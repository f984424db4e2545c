#ifndef NOLU_PORTALINPUTQUEUE_LINUX_H
#define NOLU_PORTALINPUTQUEUE_LINUX_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <utility>

// One notify call of the desktop portal's remote desktop interface, before
// it goes out.
struct PortalNotification
{
    enum Kind { Motion, Axis, Button, Keysym, Keycode };

    Kind kind = Motion;
    double dx = 0;  // Motion: pixels, relative
    double dy = 0;
    int code = 0;   // Axis: the axis; Button: evdev code; Keysym, Keycode: the key
    int value = 0;  // Axis: discrete steps; Button and keys: 1 pressed, 0 released
    // Keysym: a character the phone typed, which must come out as it is
    // whatever the keyboard has locked; otherwise a key, which Caps Lock
    // acts on as on the user's own.
    bool character = false;

    bool isPress() const { return kind >= Button && value != 0; }
    bool isRelease() const { return kind >= Button && value == 0; }
};

// The notify calls waiting while one is in flight. The portal runs each call
// in a thread of its own, so only one call may be on its way at a time; what
// comes meanwhile waits here, in order. Motion and wheel steps that follow
// each other add up into one call; presses and releases never merge or
// change places.
//
// A hostile phone must not grow memory: the queue holds at most Capacity
// calls, and at most MaxHeld keys and buttons count as held. When it is
// full the oldest motion goes first, then the oldest wheel steps, then the
// oldest press together with its release; a release alone never goes, so
// nothing stays held for want of one. A release of what is not held, and a
// press of what is held, are dropped at once: the desktop never saw the
// press, or sees the key held already and repeats it itself.
//
// Not thread-safe; its owner locks.
class PortalInputQueue
{
public:
    static constexpr std::size_t Capacity = 4096; // calls; about 2,000 typed characters
    static constexpr std::size_t MaxHeld = 128;

    void push(const PortalNotification &notification);
    bool isEmpty() const { return queue.empty(); }
    std::size_t size() const { return queue.size(); }
    const PortalNotification &front() const { return queue.front(); }
    PortalNotification take();
    // Forgets everything, the held keys too: they belonged to a session
    // that has ended.
    void clear();
    // How many calls have been dropped to keep the bound, since the last clear().
    std::size_t dropped() const { return droppedCount; }

private:
    using Key = std::pair<int, int>; // kind, code

    bool merge(const PortalNotification &notification);
    void makeRoom();

    std::deque<PortalNotification> queue;
    std::set<Key> held; // pressed, as queued, and not released since
    std::size_t droppedCount = 0;
};

#endif // NOLU_PORTALINPUTQUEUE_LINUX_H

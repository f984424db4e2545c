#include "portalinputqueue_linux.h"

#include <algorithm>

void PortalInputQueue::push(const PortalNotification &notification)
{
    if (notification.kind >= PortalNotification::Button) {
        const Key key { notification.kind, notification.code };
        if (notification.isRelease()) {
            if (held.erase(key) == 0)
                return;
        } else {
            // A repeated press of a held key: the desktop repeats held keys
            // itself.
            if (held.count(key) != 0)
                return;
            if (held.size() >= MaxHeld) {
                ++droppedCount;
                return;
            }
            held.insert(key);
        }
    } else if (merge(notification)) {
        return;
    }
    if (queue.size() >= Capacity)
        makeRoom();
    if (queue.size() >= Capacity) {
        // Only releases are queued, which the held bound rules out; the
        // newcomer gives way, as the releases must not.
        ++droppedCount;
        return;
    }
    queue.push_back(notification);
}

PortalNotification PortalInputQueue::take()
{
    const PortalNotification front = queue.front();
    queue.pop_front();
    return front;
}

void PortalInputQueue::clear()
{
    queue.clear();
    held.clear();
    droppedCount = 0;
}

// Only with the last call queued: motion before a click must stay before it.
bool PortalInputQueue::merge(const PortalNotification &notification)
{
    if (queue.empty())
        return false;
    PortalNotification &last = queue.back();
    if (last.kind != notification.kind)
        return false;
    if (notification.kind == PortalNotification::Motion) {
        last.dx += notification.dx;
        last.dy += notification.dy;
        return true;
    }
    if (notification.kind == PortalNotification::Axis && last.code == notification.code) {
        last.value += notification.value;
        return true;
    }
    return false;
}

void PortalInputQueue::makeRoom()
{
    for (const PortalNotification::Kind kind : { PortalNotification::Motion, PortalNotification::Axis }) {
        const auto oldest = std::find_if(queue.begin(), queue.end(),
                                         [kind](const PortalNotification &queued) { return queued.kind == kind; });
        if (oldest != queue.end()) {
            queue.erase(oldest);
            ++droppedCount;
            return;
        }
    }
    const auto press = std::find_if(queue.begin(), queue.end(),
                                    [](const PortalNotification &queued) { return queued.isPress(); });
    if (press == queue.end())
        return;
    // Every queued press goes from up to down, so the next release of its
    // key is its own: the two go together, and the key is as it was.
    const PortalNotification pressed = *press;
    const auto next = queue.erase(press);
    ++droppedCount;
    const auto release = std::find_if(next, queue.end(), [&pressed](const PortalNotification &queued) {
        return queued.isRelease() && queued.kind == pressed.kind && queued.code == pressed.code;
    });
    if (release != queue.end()) {
        queue.erase(release);
        ++droppedCount;
    } else {
        held.erase({ pressed.kind, pressed.code });
    }
}

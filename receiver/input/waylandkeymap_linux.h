#ifndef NOLU_WAYLANDKEYMAP_LINUX_H
#define NOLU_WAYLANDKEYMAP_LINUX_H

#include <QByteArray>
#include <QObject>

#include <memory>

// The compositor's keymap, as every Wayland client with a keyboard receives
// it: the desktop portal does not tell it. A connection of its own to the
// session's display, read as its data comes in the owning thread's event
// loop; nothing waits on the compositor.
class WaylandKeymap : public QObject
{
    Q_OBJECT

public:
    // Connects to the session's display (WAYLAND_DISPLAY, else wayland-0);
    // null when there is none.
    static std::unique_ptr<WaylandKeymap> connectToDisplay();
    ~WaylandKeymap() override;

Q_SIGNALS:
    // The XKB text keymap, right after connecting and whenever it changes.
    void keymapChanged(const QByteArray &text);
    // The active layout group. Compositors tell it with the keyboard focus
    // only, which this connection, having no window, never gets.
    void groupChanged(int group);

private:
    struct Private;
    explicit WaylandKeymap(std::unique_ptr<Private> d);
    void read();

    std::unique_ptr<Private> d;
};

#endif // NOLU_WAYLANDKEYMAP_LINUX_H

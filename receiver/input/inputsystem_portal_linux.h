#ifndef NOLU_INPUTSYSTEM_PORTAL_LINUX_H
#define NOLU_INPUTSYSTEM_PORTAL_LINUX_H

#include "inputsystem.h"

#include <memory>

class MonotonicClock;
class QByteArray;
class QDBusConnection;
class QString;

// Input on a Wayland desktop through the desktop portal's remote desktop
// session, which the user approves. Records become the portal's notify
// calls, one on its way at a time, the rest queued in order; the answers are
// heard in a thread of this class's own. A mutex keeps each batch in one
// piece, so the receiver thread and the GUI thread may both call it.
// Records that arrive while the session is not running are dropped.
class PortalInputSystem : public Input::System
{
public:
    // Starts asking for a session on the session bus, and learns the
    // compositor's keymap over a Wayland connection of its own; null
    // without a bus.
    static std::shared_ptr<PortalInputSystem> create();
    // Starts asking on the given bus. The answers arrive in the calling
    // thread's event loop; the clock (the system's when null) times them.
    explicit PortalInputSystem(const QDBusConnection &bus, std::shared_ptr<const MonotonicClock> clock = nullptr);
    ~PortalInputSystem() override;

    Input::Availability availability() override;
    void setAvailabilityListener(std::function<void()> listener) override;

    void sendInput(const std::vector<Input::Record> &batch) override;

    // How a wheel notch reaches the desktop's portal back end so that it
    // scrolls as far as a notch of a real wheel there. GNOME's turns a
    // discrete step into what its wheels send (a step, and 10 pixels with
    // the wheel as source). KDE's hands a discrete step to KWin as a smooth
    // value of 1, a fifteenth of a notch; its smooth call passes the value
    // through, and KWin's wheels send 15 a notch. The portal picks its back
    // end by the desktop's name, and so does this.
    enum class WheelCall { Discrete, Smooth };
    static WheelCall wheelCallFor(const QString &currentDesktop);

    // The compositor's XKB text keymap and its active layout group (-1:
    // unknown). The compositor finds a character's key symbol only in that
    // group; with the keymap known, a character the group lacks goes as the
    // dead-key or Compose sequence that types it, or is dropped with a
    // warning. Until a keymap comes, characters go as key symbols, and what
    // the compositor cannot find is lost without a word.
    void setKeymap(const QByteArray &xkbText);
    void setKeyboardGroup(int group);

    // The rest keep the seam's "unsupported". Portal input carries no extra
    // info. The portal has no say over pointer acceleration, so the receiver
    // leaves the pointer settings alone: the compositor applies its
    // acceleration profile to physical devices; if one also accelerated the
    // portal's motion, the phone's pointer would feel faster than elsewhere,
    // and only the desktop's own settings could change it. The portal cannot
    // tell whether the screen is blanked or locked, nor close anything:
    // input from the phone counts as user activity and wakes a blanked
    // screen, but a locked one stays locked, and the user unlocks at the
    // computer. Wayland keeps the focused window to the compositor, which
    // nothing needs once the screen saver cannot be closed.
    bool postMessage(std::uintptr_t window, std::uint32_t message,
                     std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // NOLU_INPUTSYSTEM_PORTAL_LINUX_H

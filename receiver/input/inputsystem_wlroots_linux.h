#ifndef NOLU_INPUTSYSTEM_WLROOTS_LINUX_H
#define NOLU_INPUTSYSTEM_WLROOTS_LINUX_H

#include "inputsystem.h"

#include <memory>

// Input on wlroots compositors (Sway, Hyprland, labwc, river) through their
// virtual pointer and virtual keyboard protocols, over a Wayland connection
// of its own, whatever platform the window runs on. These compositors ask
// nobody before they take such input: the receiver injects for paired
// devices only. Requests leave from the calling thread under one mutex, so
// the receiver thread and the GUI thread may both call; the compositor's
// few events are read in the creating thread's event loop, and before keys
// in the calling thread, never waited for. When the compositor goes away,
// input ends and says so.
class WlrootsInputSystem : public Input::System
{
public:
    // Connects to the session's display (WAYLAND_DISPLAY) and creates the
    // pointer and the keyboard at once: a seat without devices has no
    // pointer or keyboard for clients to listen to, so input sent at the
    // moment the first device appears would be lost. Null when the display
    // lacks either protocol or does not answer within a second.
    static std::shared_ptr<WlrootsInputSystem> create();
    // Whether the session's display offers both protocols; a round trip.
    static bool offered();
    ~WlrootsInputSystem() override;

    Input::Availability availability() override;
    void setAvailabilityListener(std::function<void()> listener) override;

    void sendInput(const std::vector<Input::Record> &batch) override;

    // The rest keep the seam's "unsupported": wlroots compositors apply no
    // acceleration to virtual pointer motion, tell no client whether the
    // screen is blanked and have no window messages.
    bool postMessage(std::uintptr_t window, std::uint32_t message,
                     std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    struct Private;
    explicit WlrootsInputSystem(Private *d);
    Private *d; // a QObject of the creating thread, deleted there
};

#endif // NOLU_INPUTSYSTEM_WLROOTS_LINUX_H

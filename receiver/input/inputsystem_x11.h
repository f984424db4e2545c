#ifndef NOLU_INPUTSYSTEM_X11_H
#define NOLU_INPUTSYSTEM_X11_H

#include "inputsystem.h"

#include <memory>

// Input on an X display through the XTest extension, on a connection of its
// own that a mutex guards, so the receiver thread and the GUI thread may
// both call it.
class X11InputSystem : public Input::System
{
public:
    // How many empty keycodes the Unicode path may borrow at most.
    static constexpr int DefaultSpareKeycodes = 32;

    // Connects to the display the application itself shows on; null when
    // that display takes no synthetic input. As the program's input at its
    // start, it first releases every key and button that XTest clients left
    // held down, such as an earlier run killed while a phone held them.
    static std::shared_ptr<X11InputSystem> create();
    // Connects to the named display (null: $DISPLAY).
    static std::shared_ptr<X11InputSystem> open(const char *displayName,
                                                int spareKeycodes = DefaultSpareKeycodes);
    ~X11InputSystem() override;

    void sendInput(const std::vector<Input::Record> &batch) override;
    // X events carry no extra info, and the pointer settings keep the
    // seam's "unsupported", so the receiver leaves the user's pointer
    // control alone. The server never accelerates XTest's relative motion:
    // the deltas arrive as raw pixels already. Switching acceleration off
    // and on around every move with XChangePointerControl would add two
    // round trips per move, change the feel of the physical mouse while it
    // lasts, and leave acceleration off for good should the process die in
    // between.
    bool screenSaverRunning(bool &running) override;
    std::uintptr_t foregroundWindow() override;
    bool postMessage(std::uintptr_t window, std::uint32_t message,
                     std::uintptr_t wParam, std::intptr_t lParam) override;

private:
    struct Private;
    explicit X11InputSystem(std::unique_ptr<Private> d);

    std::unique_ptr<Private> d;
};

#endif // NOLU_INPUTSYSTEM_X11_H

#ifndef NOLU_INPUTSYSTEMFACTORY_H
#define NOLU_INPUTSYSTEMFACTORY_H

#include "inputsystem.h"

#include <QString>

#include <memory>

// The ways input can reach a Linux desktop.
enum class InputBackEnd {
    None,   // nothing takes synthetic input here
    X11,    // XTest on the X server
    Portal, // the desktop portal's remote desktop session
};

// What the back end is chosen from: the desktop session the user logged
// into, and the display the application itself runs on.
struct InputEnvironment
{
    QString sessionType;    // XDG_SESSION_TYPE: "wayland", "x11", "tty" or empty
    QString waylandDisplay; // WAYLAND_DISPLAY, empty when unset
    QString platformName;   // Qt's platform: "xcb", "wayland", "offscreen", ...

    // The process's own environment and Qt platform.
    static InputEnvironment current();
};

// A Wayland session takes the portal even when this window runs on
// XWayland: XTest there reaches only the XWayland windows, not the desktop.
InputBackEnd chooseInputBackEnd(const InputEnvironment &environment);

// The input system of the desktop this process runs on.
std::shared_ptr<Input::System> createInputSystem();

#endif // NOLU_INPUTSYSTEMFACTORY_H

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
    Wlroots, // the virtual pointer and keyboard protocols of wlroots compositors
};

// What the back end is chosen from: the desktop session the user logged
// into, and the display the application itself runs on.
struct InputEnvironment
{
    QString sessionType;    // XDG_SESSION_TYPE: "wayland", "x11", "tty" or empty
    QString waylandDisplay; // WAYLAND_DISPLAY, empty when unset
    QString platformName;   // Qt's platform: "xcb", "wayland", "offscreen", ...
    // Whether the session's compositor offers the virtual pointer and
    // keyboard protocols, and, asked only where they are, whether the
    // desktop portal offers a remote keyboard and pointer.
    bool virtualInputProtocols = false;
    bool portalRemoteDesktop = false;

    // The process's own environment and Qt platform.
    static InputEnvironment current();
};

// A Wayland session takes the portal even when this window runs on
// XWayland: XTest there reaches only the XWayland windows, not the desktop.
// A compositor with the virtual input protocols and no remote desktop
// portal (Sway, Hyprland, labwc, river) takes those protocols instead; one
// with neither gets the portal, which then says that input is off.
InputBackEnd chooseInputBackEnd(const InputEnvironment &environment);

// The input system of the desktop this process runs on.
std::shared_ptr<Input::System> createInputSystem();

#endif // NOLU_INPUTSYSTEMFACTORY_H

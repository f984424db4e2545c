#ifndef NOLU_INPUTNOTICE_H
#define NOLU_INPUTNOTICE_H

#include "inputsystem.h"

#include <QString>

// The line the window shows while phones cannot drive this desktop, in plain
// words; empty when there is nothing to say. On a Wayland session input goes
// through the desktop portal, which the user approves once; an application
// on Qt's xcb platform reaches only the X11 applications.
// availability: the receiver's input; platformName: Qt's platform plugin;
// sessionType and waylandDisplay: the session's XDG_SESSION_TYPE and
// WAYLAND_DISPLAY.
QString inputNotice(Input::Availability availability, const QString &platformName, const QString &sessionType,
                    const QString &waylandDisplay);

#endif // NOLU_INPUTNOTICE_H

#ifndef NOLU_INPUTNOTICE_H
#define NOLU_INPUTNOTICE_H

#include <QString>

// The line the window shows when phones cannot drive this desktop: on a
// Wayland session the program injects input only through XWayland, that is
// when it runs on Qt's xcb platform. Empty when there is nothing to say.
// platformName: Qt's platform plugin; sessionType and waylandDisplay: the
// session's XDG_SESSION_TYPE and WAYLAND_DISPLAY.
QString inputNotice(const QString &platformName, const QString &sessionType, const QString &waylandDisplay);

#endif // NOLU_INPUTNOTICE_H

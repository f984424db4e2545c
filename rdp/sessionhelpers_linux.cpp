#include "sessionhelpers.h"

#include <cstdlib>

// Marks a text for Qt's translation tools, which look for this name; the
// window translates it in its own context. This file does without Qt.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, text) text
#endif

// On Linux the remote desktop server starts every session it hosts with
// XRDP_SESSION in the environment; the local display manager never sets it.
// So the console session is any session without it.
static bool runsInRemoteDesktopSession()
{
    const char *marker = std::getenv("XRDP_SESSION");
    return marker && *marker;
}

bool isConsoleSession()
{
    return !runsInRemoteDesktopSession();
}

// The session kind is read from the environment, which always answers; the
// question "can the session be told?" is therefore always yes here.
bool isRemoteDesktopAvailable()
{
    return true;
}

// xrdp passes a static channel to the client only when its configuration
// lists it; without that the channel opens and takes bytes that go nowhere.
const char *channelUnansweredAdvice()
{
    return QT_TRANSLATE_NOOP("kesto",
                             "If the remote desktop client has the Nolu Revo add-in, the xrdp server "
                             "of this computer probably does not pass the channel REVERAV on. Ask the "
                             "administrator to add the line REVERAV=true to the [Channels] section of "
                             "/etc/xrdp/xrdp.ini and to restart xrdp; then connect again.");
}

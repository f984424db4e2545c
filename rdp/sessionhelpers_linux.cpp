#include "sessionhelpers.h"

#include <cstdlib>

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

#ifndef NOLU_SESSIONHELPERS_H
#define NOLU_SESSIONHELPERS_H

// True when the program runs in the session of the physical console, and
// false inside a remote desktop session or when the session cannot be told.
bool isConsoleSession();

// True when the system can say what kind of session the program runs in,
// which is what remote desktop support needs.
bool isRemoteDesktopAvailable();

#endif // NOLU_SESSIONHELPERS_H

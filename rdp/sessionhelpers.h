#ifndef NOLU_SESSIONHELPERS_H
#define NOLU_SESSIONHELPERS_H

// True when the program runs in the session of the physical console, and
// false inside a remote desktop session or when the session cannot be told.
bool isConsoleSession();

// True when the system can say what kind of session the program runs in,
// which is what remote desktop support needs.
bool isRemoteDesktopAvailable();

// What the user can change when the remote desktop server accepts the
// channel but no answer comes back, in plain words; empty where the server
// needs no setting for it.
const char *channelUnansweredAdvice();

#endif // NOLU_SESSIONHELPERS_H

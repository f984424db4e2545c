#ifndef NOLU_INTERACTIONSYSTEM_WIN_H
#define NOLU_INTERACTIONSYSTEM_WIN_H

#include "interactionsystem.h"

// The listener's seams on Windows: a low-level mouse hook, the Active
// Accessibility hit test, the GUI thread's caret and the accessibility text
// services' client document manager. Plain Win32 and COM; the GUI thread
// must have COM initialised and run a message loop for the hook.
Interaction::Seams createWinInteractionSeams();

#endif // NOLU_INTERACTIONSYSTEM_WIN_H

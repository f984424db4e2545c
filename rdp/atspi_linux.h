#ifndef NOLU_ATSPI_LINUX_H
#define NOLU_ATSPI_LINUX_H

#include "interactionsystem.h"

// Hit test, caret and document manager over AT-SPI, the accessibility bus
// of Linux desktops, spoken directly over QtDBus. The "document manager" is
// the connection to the accessibility bus; the hit test and the caret share
// it. The hook is left to the caller.
Interaction::Seams createAtspiSeams();

#endif // NOLU_ATSPI_LINUX_H

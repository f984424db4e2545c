#ifndef NOLU_ATSPI_LINUX_H
#define NOLU_ATSPI_LINUX_H

#include "interactionsystem.h"

#include <functional>

// Hit test, caret and document manager over AT-SPI, the accessibility bus
// of Linux desktops, spoken directly over QtDBus. The "document manager" is
// the connection to the accessibility bus; the hit test and the caret share
// it. The hook is left to the caller.
//
// processAt, when given, names the process whose window is on top at a
// screen point (0: unknown); the hit test then asks that application first
// and alone, instead of every application in turn.
using ProcessAtPoint = std::function<std::uint32_t(std::int32_t x, std::int32_t y)>;
Interaction::Seams createAtspiSeams(ProcessAtPoint processAt = {});

#endif // NOLU_ATSPI_LINUX_H

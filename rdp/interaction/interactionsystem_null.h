#ifndef NOLU_INTERACTIONSYSTEM_NULL_H
#define NOLU_INTERACTIONSYSTEM_NULL_H

#include "interactionsystem.h"

// Seams of a desktop the listener cannot observe: the hook says it is not
// supported, so the listener says so once and tries nothing.
namespace Interaction {

// Result and error code the null seams report: "not supported".
constexpr std::int32_t NotSupported = -1;

Seams nullSeams();

} // namespace Interaction

#endif // NOLU_INTERACTIONSYSTEM_NULL_H

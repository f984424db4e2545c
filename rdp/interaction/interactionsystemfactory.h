#ifndef NOLU_INTERACTIONSYSTEMFACTORY_H
#define NOLU_INTERACTIONSYSTEMFACTORY_H

#include "interactionsystem.h"

// The hook, hit test, caret and document manager of the desktop this
// process runs on.
Interaction::Seams createInteractionSeams();

#endif // NOLU_INTERACTIONSYSTEMFACTORY_H

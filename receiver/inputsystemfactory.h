#ifndef NOLU_INPUTSYSTEMFACTORY_H
#define NOLU_INPUTSYSTEMFACTORY_H

#include "inputsystem.h"

#include <memory>

// The input system of the desktop this process runs on.
std::shared_ptr<Input::System> createInputSystem();

#endif // NOLU_INPUTSYSTEMFACTORY_H

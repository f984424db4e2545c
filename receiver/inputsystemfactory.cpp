#include "inputsystemfactory.h"

#include "inputsystem_null.h"

std::shared_ptr<Input::System> createInputSystem()
{
    return std::make_shared<NullInputSystem>();
}

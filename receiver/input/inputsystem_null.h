#ifndef NOLU_INPUTSYSTEM_NULL_H
#define NOLU_INPUTSYSTEM_NULL_H

#include "inputsystem.h"

class QString;

// For desktops that take no synthetic input: accepts everything, injects
// nothing, and says so once, naming the platform it could not serve.
class NullInputSystem : public Input::System
{
public:
    explicit NullInputSystem(const QString &platform);

    Input::Availability availability() override { return Input::Availability::Unsupported; }
    void sendInput(const std::vector<Input::Record> &) override {}
};

#endif // NOLU_INPUTSYSTEM_NULL_H

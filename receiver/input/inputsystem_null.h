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
    std::uintptr_t messageExtraInfo() override { return 0; }
    bool mouseAcceleration(Input::MouseAcceleration &) override { return false; }
    bool setMouseAcceleration(const Input::MouseAcceleration &) override { return false; }
    bool mouseSpeed(int &) override { return false; }
    bool setMouseSpeed(int) override { return false; }
    bool screenSaverRunning(bool &) override { return false; }
    std::uintptr_t foregroundWindow() override { return 0; }
    bool postMessage(std::uintptr_t, std::uint32_t, std::uintptr_t, std::intptr_t) override { return false; }
};

#endif // NOLU_INPUTSYSTEM_NULL_H

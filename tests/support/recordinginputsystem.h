#ifndef NOLU_TEST_RECORDINGINPUTSYSTEM_H
#define NOLU_TEST_RECORDINGINPUTSYSTEM_H

#include "inputsystem.h"

#include <QMutex>
#include <QString>
#include <QStringList>

#include <vector>

// Stands in for the desktop: remembers every call as one line of text, and
// answers the parameter queries from fields the test sets.
class RecordingInputSystem : public Input::System
{
public:
    Input::Availability availability() override;
    void setAvailabilityListener(std::function<void()> listener) override;
    // Changes the answer of availability() and tells the listener, as a
    // desktop does when its user answers.
    void setAvailability(Input::Availability value);

    void sendInput(const std::vector<Input::Record> &batch) override;
    std::uintptr_t messageExtraInfo() override { return extraInfo; }
    bool mouseAcceleration(Input::MouseAcceleration &value) override;
    bool setMouseAcceleration(const Input::MouseAcceleration &value) override;
    bool mouseSpeed(int &value) override;
    bool setMouseSpeed(int value) override;
    bool screenSaverRunning(bool &running) override;
    std::uintptr_t foregroundWindow() override;
    bool postMessage(std::uintptr_t window, std::uint32_t message,
                     std::uintptr_t wParam, std::intptr_t lParam) override;

    // The calls so far, e.g. "send [key vk=0x41 scan=0x0 flags=0x0 extra=0x7]".
    QStringList calls() const;
    QStringList batches() const; // only the "send" lines
    void clear();

    static QString describe(const Input::Record &record);

    // Answers of the system; set them before the calls.
    std::uintptr_t extraInfo = 0x7;
    bool accelerationReadable = true;
    bool accelerationWritable = true;
    bool speedReadable = true;
    bool speedWritable = true;
    Input::MouseAcceleration acceleration { 6, 10, 1 };
    int speed = 10;
    bool screenSaverQueryWorks = true;
    bool screenSaverOn = false;
    std::uintptr_t foreground = 0x1234;

private:
    void record(const QString &line);

    mutable QMutex mutex;
    QStringList log;
    Input::Availability state = Input::Availability::Ready;
    std::function<void()> listener;
};

#endif // NOLU_TEST_RECORDINGINPUTSYSTEM_H

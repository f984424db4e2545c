#ifndef NOLU_TEST_RECORDINGINTERACTION_H
#define NOLU_TEST_RECORDINGINTERACTION_H

#include "interactionsystem.h"

#include <QStringList>

#include <memory>

// Stands in for the desktop under the interaction listener: the four seams
// share one state that remembers every call as a line of text and answers
// from fields the test sets.
class RecordingInteraction
{
public:
    struct State
    {
        // e.g. "install", "remove", "hitTest 10,20", "caret", "create", "release"
        QStringList calls;

        bool hookSupported = true;
        bool hookWorks = true;
        std::uint32_t hookError = 5;
        Interaction::MouseHook::LeftButtonReleased callback = nullptr;

        Interaction::Hit hit;

        bool caretPresent = false;
        Interaction::Edges caret;

        std::int32_t managerResult = 0;
        bool managerGives = true;

        // All screens together, right and bottom one past.
        Interaction::Edges virtualScreen { 0, 0, 1280, 1024 };
    };

    RecordingInteraction();

    // Fresh seams over the shared state, for one listener.
    Interaction::Seams seams();

    // What the system does on a left-button release: calls the installed
    // hook's callback, if any.
    void releaseLeft(std::int32_t x, std::int32_t y);

    std::shared_ptr<State> state;
};

#endif // NOLU_TEST_RECORDINGINTERACTION_H

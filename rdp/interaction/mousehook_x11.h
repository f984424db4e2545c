#ifndef NOLU_MOUSEHOOK_X11_H
#define NOLU_MOUSEHOOK_X11_H

#include "interactionsystem.h"

#include <memory>

// Left-button releases of the whole X display, seen as XInput2 raw events
// on the root window over a connection of its own, read from the GUI
// thread's event loop. Raw events are copies the server hands to anyone who
// asks: nothing is grabbed, and no other client's selection is taken.
class X11MouseHook : public Interaction::MouseHook
{
public:
    // Error codes of install().
    static constexpr std::uint32_t NoDisplay = 1;
    static constexpr std::uint32_t NoRawEvents = 2; // XInput 2.1 or later missing

    X11MouseHook();
    ~X11MouseHook() override;

    bool install(LeftButtonReleased callback, std::uint32_t &error) override;
    void remove() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // NOLU_MOUSEHOOK_X11_H

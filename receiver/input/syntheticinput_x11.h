#ifndef NOLU_SYNTHETICINPUT_X11_H
#define NOLU_SYNTHETICINPUT_X11_H

#include <vector>

struct _XDisplay;

// What the X server's XTest devices still hold down. Those devices carry
// only synthetic input: whatever they hold was pressed by a client through
// XTest, never by a person on a physical keyboard or mouse. The server keeps
// such a key or button down after the client that pressed it is gone, so a
// program that was killed mid-press leaves it held, and auto-repeat types the
// key until someone presses it.
namespace SyntheticInput {

struct Held
{
    std::vector<unsigned> keycodes; // X keycodes
    std::vector<unsigned> buttons;  // physical button numbers, 1 the first
    bool isEmpty() const { return keycodes.empty() && buttons.empty(); }
};

// Every key and button held by an XTest device of the display; empty where
// the server lacks XInput 2.
Held held(_XDisplay *display);

// Releases them through XTest and waits until the server has done so.
void release(_XDisplay *display, const Held &held);

} // namespace SyntheticInput

#endif // NOLU_SYNTHETICINPUT_X11_H

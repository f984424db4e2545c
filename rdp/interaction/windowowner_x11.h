#ifndef NOLU_WINDOWOWNER_X11_H
#define NOLU_WINDOWOWNER_X11_H

#include <cstdint>
#include <memory>

// Which process shows the top-level window at a screen point, by the
// process id the window announces. Lets the accessibility hit test ask the
// one application on top instead of every application on the desktop.
class X11WindowOwner
{
public:
    X11WindowOwner();
    ~X11WindowOwner();

    // 0 when unknown: no window there, or it does not say.
    std::uint32_t processAt(std::int32_t x, std::int32_t y);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // NOLU_WINDOWOWNER_X11_H

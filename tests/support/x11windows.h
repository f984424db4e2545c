#ifndef NOLU_TEST_X11WINDOWS_H
#define NOLU_TEST_X11WINDOWS_H

#include <QList>
#include <QPoint>
#include <QString>

// Looks at the windows of every client on the X display, the way a user
// sees them; for tests that drive another process.
namespace X11Windows {

// Top-level windows with this title that are mapped and viewable.
QList<unsigned long> visibleWindowsTitled(const QString &title);

// The process that says it owns the window (_NET_WM_PID), or 0.
qint64 processOf(unsigned long window);

// Gives the window the keyboard focus and types Return, as a user
// confirming a dialog's default button.
bool pressReturnIn(unsigned long window);
// The same with Escape, as a user dismissing a dialog.
bool pressEscapeIn(unsigned long window);

// A real pointer click at a screen position, with X button 1 (left),
// 2 (middle) or 3 (right).
bool clickAt(const QPoint &position, unsigned button = 1);
// A real pointer double click at a screen position.
bool doubleClickAt(const QPoint &position);

} // namespace X11Windows

#endif // NOLU_TEST_X11WINDOWS_H

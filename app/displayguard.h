#ifndef NOLU_DISPLAYGUARD_H
#define NOLU_DISPLAYGUARD_H

#include <QString>

// Watches the construction of the application object. Where no display can
// be opened, the toolkit would print several lines about its plugins and
// abort; instead the program says in one line that no graphical display was
// found and ends with NoDisplayExitCode. Messages logged meanwhile are held
// and passed on once the display is open. One guard at a time.
class DisplayGuard
{
public:
    // the exit status of a start without a display
    static constexpr int NoDisplayExitCode = 1;

    // program: the name the line starts with.
    explicit DisplayGuard(const QString &program);
    ~DisplayGuard();

    DisplayGuard(const DisplayGuard &) = delete;
    DisplayGuard &operator=(const DisplayGuard &) = delete;

    // The line printed on standard error, ending in a newline.
    static QString noDisplayText(const QString &program);
};

#endif // NOLU_DISPLAYGUARD_H

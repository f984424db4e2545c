// Links every adapter into one Windows program and calls the entry points
// that are safe anywhere. Built by the cross compile; runs on Windows.
#include "computername.h"
#include "inputsystem_win.h"
#include "sessionhelpers.h"

#include <cstdio>

int main()
{
    const std::string name = computerNameUtf8();
    std::printf("computer name: %s\n", name.c_str());
    std::printf("console session: %d\n", int(isConsoleSession()));
    std::printf("remote desktop available: %d\n", int(isRemoteDesktopAvailable()));

    // Queries only: nothing is injected and no setting changes.
    WinInputSystem input;
    int speed = 0;
    bool saver = false;
    std::printf("mouse speed read: %d (%d)\n", int(input.mouseSpeed(speed)), speed);
    std::printf("screen saver query: %d (%d)\n", int(input.screenSaverRunning(saver)), int(saver));
    std::printf("foreground window: %p\n", reinterpret_cast<void *>(input.foregroundWindow()));
    return 0;
}

// Links every adapter into one Windows program and calls the entry points
// that are safe anywhere. Built by the cross compile; runs on Windows.
#include "computername.h"
#include "sessionhelpers.h"

#include <cstdio>

int main()
{
    const std::string name = computerNameUtf8();
    std::printf("computer name: %s\n", name.c_str());
    std::printf("console session: %d\n", int(isConsoleSession()));
    std::printf("remote desktop available: %d\n", int(isRemoteDesktopAvailable()));
    return 0;
}

// The session helpers and the computer name against the running system.
// Exits with the number of failed checks.
#include "computername.h"
#include "sessionhelpers.h"
#include "wincheck.h"

#include <cstdlib>

using WinCheck::check;

int main()
{
    // A program started on the desktop runs in the console session; a
    // remote desktop session is the one thing that must answer false.
    check(isConsoleSession(), "a desktop program runs in the console session");
    check(isRemoteDesktopAvailable(), "the session's client protocol can be asked");

    const std::string name = computerNameUtf8();
    check(!name.empty() && name.find('\0') == std::string::npos,
          "computer name is there, without a terminating zero", name);

    // The physical NetBIOS name as the system reports it by the older call.
    wchar_t netbios[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    GetComputerNameW(netbios, &length);
    check(name == WinCheck::narrow(std::wstring(netbios, length)), "computer name is the NetBIOS name in UTF-8",
          name + " against " + WinCheck::narrow(std::wstring(netbios, length)));

    // The runner passes the name it expects from the host it runs on.
    const char *expected = std::getenv("NOLU_EXPECTED_COMPUTER_NAME");
    check(expected && name == expected, "computer name is the host's",
          name + " against " + (expected ? expected : "nothing"));

    return WinCheck::failures();
}

// Start at logon through the current user's Run key; with --long-path, run
// from a folder whose path is longer than 255 characters. Exits with the
// number of failed checks. The user's own value "Nolu", if any, is
// put back afterwards.
#include "autostart_win.h"
#include "wincheck.h"

#include <cstring>

using WinCheck::check;

namespace {

const wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The raw value "Nolu" and its type; type 0 when there is none.
struct RunValue
{
    DWORD type = 0;
    std::wstring data;
};

RunValue readRunValue()
{
    RunValue value;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, L"Nolu", nullptr, &value.type, nullptr, &bytes) == ERROR_SUCCESS) {
        value.data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        RegQueryValueExW(key, L"Nolu", nullptr, &value.type, reinterpret_cast<BYTE *>(&value.data[0]), &bytes);
        value.data.resize(bytes / sizeof(wchar_t));
    } else {
        value.type = 0;
    }
    RegCloseKey(key);
    return value;
}

void writeRunValue(const RunValue &value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    if (value.type == 0)
        RegDeleteValueW(key, L"Nolu");
    else
        RegSetValueExW(key, L"Nolu", 0, value.type, reinterpret_cast<const BYTE *>(value.data.data()),
                       DWORD(value.data.size() * sizeof(wchar_t)));
    RegCloseKey(key);
}

RunValue stringValue(const std::wstring &text)
{
    RunValue value;
    value.type = REG_SZ;
    value.data = text + L'\0';
    return value;
}

// The whole round trip for the executable as it runs now.
void roundTrip()
{
    const std::wstring path = WinCheck::ownPath();
    RunKeyAutostart autostart;

    autostart.setEnabled(false);
    check(autostart.state() == Autostart::NotRegistered, "missing value reads as not registered");
    autostart.setEnabled(true);
    check(autostart.state() == Autostart::Registered, "written value names this executable");
    const RunValue written = readRunValue();
    check(written.type == REG_SZ, "value is REG_SZ");
    check(written.data == L'"' + path + L"\"" + L'\0', "value is the quoted full path with its terminating zero",
          WinCheck::narrow(written.data));
    writeRunValue(stringValue(path));
    check(autostart.state() == Autostart::Registered, "an older version's bare path names this executable");

    writeRunValue(stringValue(path.substr(0, path.size() - 1)));
    check(autostart.state() == Autostart::NotRegistered, "a value one character short names another path");
    writeRunValue(stringValue(L"C:\\Other\\nolu.exe"));
    check(autostart.state() == Autostart::NotRegistered, "another copy's path reads as not registered");
    autostart.setEnabled(true);
    check(readRunValue().data == L'"' + path + L"\"" + L'\0', "switching on overwrites another copy's path");

    RunValue number;
    number.type = REG_DWORD;
    number.data = std::wstring(2, L'\1');
    writeRunValue(number);
    check(autostart.state() == Autostart::NotRegistered, "a REG_DWORD value reads as not registered");

    autostart.setEnabled(false);
    check(readRunValue().type == 0, "switching off deletes the value");
}

// Run from a folder whose path is longer than 255 characters: the path is
// written and recognised whole.
void longPath()
{
    const std::wstring path = WinCheck::ownPath();
    check(path.size() > 255, "this program runs from a path longer than 255 characters");
    roundTrip();

    // What a fixed buffer of 255 characters would have written or read.
    RunKeyAutostart autostart;
    writeRunValue(stringValue(path.substr(0, 255)));
    check(autostart.state() == Autostart::NotRegistered, "a path cut at 255 characters is not this executable");
}

} // namespace

int main(int argc, char **argv)
{
    const RunValue saved = readRunValue();
    if (argc > 1 && std::strcmp(argv[1], "--long-path") == 0)
        longPath();
    else
        roundTrip();
    writeRunValue(saved);
    return WinCheck::failures();
}

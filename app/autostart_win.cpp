#include "autostart_win.h"

#include <windows.h>

#include <string>

namespace {

const wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t ValueName[] = L"Nolu";

// characters; the longest path the system accepts
constexpr DWORD LongestPath = 32768;

// The running executable's full path; empty when it cannot be told in full.
// The buffer grows, so that paths longer than 255 characters are written and
// recognised whole instead of cut off.
std::wstring executablePath()
{
    for (DWORD size = MAX_PATH; size <= LongestPath; size *= 2) {
        std::wstring path(size, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], size);
        if (length == 0)
            return std::wstring();
        if (length < size) {
            path.resize(length);
            return path;
        }
    }
    return std::wstring();
}

// The Run key's value is a command line: a bare path with a blank in it
// ("C:\Program Files\...") would start whatever program sits at its first
// word ("C:\Program.exe").
std::wstring quoted(const std::wstring &path)
{
    return L'"' + path + L'"';
}

} // namespace

Autostart::State RunKeyAutostart::state()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return Unknown;

    DWORD type = 0;
    DWORD bytes = 0;
    LONG result = RegQueryValueExW(key, ValueName, nullptr, &type, nullptr, &bytes);
    std::wstring stored;
    if (result == ERROR_SUCCESS && type == REG_SZ) {
        stored.assign(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = DWORD(stored.size() * sizeof(wchar_t));
        result = RegQueryValueExW(key, ValueName, nullptr, &type, reinterpret_cast<BYTE *>(&stored[0]), &bytes);
    }
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ)
        return NotRegistered;
    // The stored text may or may not carry its terminating zero.
    stored.resize(bytes / sizeof(wchar_t));
    while (!stored.empty() && stored.back() == L'\0')
        stored.pop_back();

    const std::wstring path = executablePath();
    if (path.empty())
        return Unknown;
    // Versions before the quoted form wrote the bare path.
    return stored == quoted(path) || stored == path ? Registered : NotRegistered;
}

void RunKeyAutostart::setEnabled(bool enable)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return;
    if (enable) {
        const std::wstring path = executablePath();
        if (!path.empty()) {
            const std::wstring command = quoted(path);
            RegSetValueExW(key, ValueName, 0, REG_SZ, reinterpret_cast<const BYTE *>(command.c_str()),
                           DWORD((command.size() + 1) * sizeof(wchar_t)));
        }
    } else {
        RegDeleteValueW(key, ValueName);
    }
    RegCloseKey(key);
}

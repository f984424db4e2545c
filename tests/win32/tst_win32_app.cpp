// Exercises the application shell's Windows adapters against the real system:
// the single-instance window and mutex, and the Run key. Built by the cross
// compile; runs on Windows and exits with the number of failed checks. The
// user's own Run key value "Nolu", if any, is put back afterwards.
#include "autostart_win.h"
#include "instancechannel_win.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

void check(bool condition, const char *what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    if (!condition)
        ++failures;
}

void pumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void singleInstance()
{
    const std::u16string id = u"Nolu-receiver-win32-test";
    Win32InstanceChannel first(id);
    check(!first.deliver(u"open 3.2 ", 5000), "nobody to deliver to before the first instance listens");
    std::u16string received;
    first.listen([&](const std::u16string &message) { received = message; });

    // The window is found by its class and title alone, as other programs find it.
    HWND window = FindWindowW(L"QWidget", L"Nolu-receiver-win32-test_QtSingleApplicationWindow");
    check(window != nullptr, "hidden window of class QWidget with the agreed title");
    check(window && !IsWindowVisible(window), "the message window is never shown");

    Win32InstanceChannel second(id);
    check(second.deliver(u"open 3.2 ", 5000), "second instance delivers");
    check(received == u"open 3.2 ", "first instance receives the message as sent");

    // A foreign sender whose data lacks the terminating zero is cut at cbData.
    const wchar_t unterminated[] = { L'o', L'p', L'e', L'n', L'X' };
    COPYDATASTRUCT data = {};
    data.cbData = 4 * sizeof(wchar_t);
    data.lpData = const_cast<wchar_t *>(unterminated);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
    check(received == u"open", "message without a terminating zero ends at its byte count");
}

const wchar_t AbandonedName[] = L"Nolu-receiver-win32-abandoned";

// Takes the mutex and ends without releasing it, like a crashed instance.
DWORD WINAPI takeAndDie(void *)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, AbandonedName);
    WaitForSingleObject(mutex, INFINITE);
    return 0;
}

DWORD WINAPI tryToTake(void *acquired)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, AbandonedName);
    *static_cast<bool *>(acquired) = WaitForSingleObject(mutex, 2000) == WAIT_OBJECT_0;
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}

void runThread(LPTHREAD_START_ROUTINE routine, void *argument)
{
    HANDLE thread = CreateThread(nullptr, 0, routine, argument, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void abandonedMutex()
{
    const std::u16string id = u"Nolu-receiver-win32-abandoned";
    runThread(takeAndDie, nullptr);

    Win32InstanceChannel channel(id);
    check(!channel.deliver(u"open 3.2 ", 1000), "delivery goes on past an abandoned mutex");
    channel.listen([](const std::u16string &) {});

    // The mutex must be free again for everybody else.
    bool acquired = false;
    runThread(tryToTake, &acquired);
    check(acquired, "an abandoned mutex is released after use");
}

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

void runKey()
{
    const RunValue saved = readRunValue();
    RunKeyAutostart autostart;

    autostart.setEnabled(false);
    check(autostart.state() == Autostart::NotRegistered, "missing value reads as not registered");
    autostart.setEnabled(true);
    check(autostart.state() == Autostart::Registered, "written value names this executable");
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const RunValue written = readRunValue();
    check(written.type == REG_SZ, "value is REG_SZ");
    check(written.data == std::wstring(path) + L'\0', "value is the full path with its terminating zero");

    RunValue other;
    other.type = REG_SZ;
    other.data = std::wstring(L"C:\\Other\\nolu.exe") + L'\0';
    writeRunValue(other);
    check(autostart.state() == Autostart::NotRegistered, "another copy's path reads as not registered");

    RunValue number;
    number.type = REG_DWORD;
    number.data = std::wstring(2, L'\1');
    writeRunValue(number);
    check(autostart.state() == Autostart::NotRegistered, "a REG_DWORD value reads as not registered");

    autostart.setEnabled(false);
    check(readRunValue().type == 0, "switching off deletes the value");

    writeRunValue(saved);
}

} // namespace

int main()
{
    singleInstance();
    pumpMessages();
    abandonedMutex();
    runKey();
    return failures;
}

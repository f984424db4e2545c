// The single-instance channel between two real processes: this program is
// the first instance and starts itself again as the second, which finds the
// first only by the window class and title every version agrees on. Exits
// with the number of failed checks.
#include "instancechannel_win.h"
#include "wincheck.h"

#include <cstring>

using WinCheck::check;

namespace {

const char16_t Id[] = u"Nolu-receiver-win32-test";
const wchar_t WindowTitle[] = L"Nolu-receiver-win32-test_QtSingleApplicationWindow";
const char16_t StartMessage[] = u"open 3.2 ";

// What the second process saw, as its exit code.
constexpr int FoundWindow = 1;
constexpr int Delivered = 2;

// The second start: what a later Nolu does before it ends.
int secondInstance()
{
    const bool found = FindWindowW(L"QWidget", WindowTitle) != nullptr;
    Win32InstanceChannel second(Id);
    const bool delivered = second.deliver(StartMessage, 5000);
    std::printf("second process: window %s, message %s\n", found ? "found" : "not found",
                delivered ? "delivered" : "not delivered");
    return (found ? FoundWindow : 0) | (delivered ? Delivered : 0);
}

// Runs the second start as its own process and returns what it saw.
int startSecond()
{
    return WinCheck::runProcess(WinCheck::ownPath(), L"--second");
}

void twoProcesses()
{
    {
        Win32InstanceChannel first(Id);
        check(startSecond() == 0, "a second process finds no untitled window and delivers nothing");

        std::u16string received;
        int messages = 0;
        first.listen([&](const std::u16string &message) {
            received = message;
            ++messages;
        });
        HWND window = FindWindowW(L"QWidget", WindowTitle);
        check(window && !IsWindowVisible(window), "the message window is there and never shown");

        check(startSecond() == (FoundWindow | Delivered),
              "second process finds the window by class and title and delivers");
        check(messages == 1 && received == StartMessage, "first instance receives the message once, as sent");

        // A foreign sender whose data lacks the terminating zero is cut at cbData.
        const wchar_t unterminated[] = { L'o', L'p', L'e', L'n', L'X' };
        COPYDATASTRUCT data = {};
        data.cbData = 4 * sizeof(wchar_t);
        data.lpData = const_cast<wchar_t *>(unterminated);
        DWORD_PTR result = 0;
        SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG, 5000, &result);
        check(received == u"open", "message without a terminating zero ends at its byte count");
    }
    // Once the first instance is gone, the next start is a first one again.
    check(startSecond() == 0, "nothing is found after the first instance ended");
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
    runThread(takeAndDie, nullptr);

    Win32InstanceChannel channel(u"Nolu-receiver-win32-abandoned");
    check(!channel.deliver(StartMessage, 1000), "delivery goes on past an abandoned mutex");
    channel.listen([](const std::u16string &) {});

    // The mutex must be free again for everybody else.
    bool acquired = false;
    runThread(tryToTake, &acquired);
    check(acquired, "an abandoned mutex is released after use");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--second") == 0)
        return secondInstance();
    twoProcesses();
    abandonedMutex();
    return WinCheck::failures();
}

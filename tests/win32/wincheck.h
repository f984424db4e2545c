#ifndef NOLU_WINCHECK_H
#define NOLU_WINCHECK_H

// What the Windows test programs share: one printed line per check, the
// failure count as exit code, a message pump that waits for the system to
// catch up, and starting this very program again as a second process.
// Header only, because every .cpp in this folder is a program of its own.

#include <windows.h>

#include <cstdio>
#include <string>

namespace WinCheck {

inline int &failures()
{
    static int count = 0;
    return count;
}

inline bool check(bool condition, const char *what)
{
    std::printf("%s: %s\n", condition ? "PASS" : "FAIL", what);
    std::fflush(stdout);
    if (!condition)
        ++failures();
    return condition;
}

// The same, with what was seen instead of what was wanted.
inline bool check(bool condition, const char *what, const std::string &seen)
{
    std::printf("%s: %s%s%s\n", condition ? "PASS" : "FAIL", what, condition ? "" : ": ", condition ? "" : seen.c_str());
    std::fflush(stdout);
    if (!condition)
        ++failures();
    return condition;
}

inline void pumpOnce()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Pumps this thread's messages until done() holds or timeoutMs pass;
// returns done(). Input injected with SendInput reaches the windows only
// through the message queue, a little later.
template<typename Done>
bool pumpUntil(Done done, DWORD timeoutMs = 3000)
{
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        pumpOnce();
        if (done())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= end)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, DWORD(end - now < 20 ? end - now : 20), QS_ALLINPUT);
    }
}

// Pumps for a fixed time so that late or unexpected messages show up too.
inline void pumpFor(DWORD milliseconds)
{
    pumpUntil([] { return false; }, milliseconds);
}

inline std::wstring ownPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], DWORD(path.size())));
    return path;
}

// Runs program with the arguments, pumping this thread's messages meanwhile
// (the child may send to a window of ours); returns its exit code, or -1 when
// it could not start or did not end within timeoutMs.
inline int runProcess(const std::wstring &program, const std::wstring &arguments, DWORD timeoutMs = 20000)
{
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::printf("cannot start the second process (error %lu)\n", GetLastError());
        return -1;
    }
    CloseHandle(process.hThread);
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    DWORD code = DWORD(-1);
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE,
                                                     now < end ? DWORD(end - now) : 0, QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) {
            GetExitCodeProcess(process.hProcess, &code);
            break;
        }
        if (wait != WAIT_OBJECT_0 + 1) {
            TerminateProcess(process.hProcess, DWORD(-1));
            break;
        }
        pumpOnce();
    }
    CloseHandle(process.hProcess);
    return int(code);
}

inline std::string narrow(const std::wstring &text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

} // namespace WinCheck

#endif // NOLU_WINCHECK_H

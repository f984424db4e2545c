#include "instancechannel_win.h"

#include <windows.h>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Win32 wide strings are UTF-16");

namespace {

const wchar_t WindowClass[] = L"QWidget";
const wchar_t WindowTitleSuffix[] = L"_QtSingleApplicationWindow";

std::wstring wide(const std::u16string &text)
{
    return std::wstring(text.begin(), text.end());
}

// Holds the mutex named by the instance id while it lives.
class MutexLock
{
public:
    explicit MutexLock(const std::wstring &name)
        : handle(CreateMutexW(nullptr, FALSE, name.c_str()))
    {
        if (!handle)
            return;
        const DWORD result = WaitForSingleObject(handle, INFINITE);
        // An abandoned mutex (its owner died holding it) now belongs to this
        // thread and must be released like any other, or every later start
        // would wait for it for as long as this instance runs.
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) {
            CloseHandle(handle);
            handle = nullptr;
        }
    }
    ~MutexLock()
    {
        if (handle) {
            ReleaseMutex(handle);
            CloseHandle(handle);
        }
    }
    MutexLock(const MutexLock &) = delete;
    MutexLock &operator=(const MutexLock &) = delete;

private:
    HANDLE handle;
};

LRESULT CALLBACK messageWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA)
        return DefWindowProcW(window, message, wParam, lParam);

    auto *channel = reinterpret_cast<Win32InstanceChannel *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    if (channel && data && data->lpData) {
        // Zero-terminated, but never read past what the sender said it sent.
        const auto *text = static_cast<const char16_t *>(data->lpData);
        const size_t limit = data->cbData / sizeof(char16_t);
        size_t length = 0;
        while (length < limit && text[length] != 0)
            ++length;
        channel->receive(std::u16string(text, length));
    }
    return 0;
}

HINSTANCE moduleInstance()
{
    return GetModuleHandleW(nullptr);
}

void registerWindowClass()
{
    WNDCLASSEXW windowClass = {};
    if (GetClassInfoExW(moduleInstance(), WindowClass, &windowClass))
        return;
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = messageWindowProcedure;
    windowClass.hInstance = moduleInstance();
    windowClass.lpszClassName = WindowClass;
    RegisterClassExW(&windowClass);
}

} // namespace

Win32InstanceChannel::Win32InstanceChannel(const std::u16string &instanceId)
    : id(wide(instanceId))
    , title(id + WindowTitleSuffix)
{
    registerWindowClass();
    // Top-level (not message-only) so that FindWindowW sees it; never shown.
    HWND hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, WindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, moduleInstance(), nullptr);
    if (hwnd)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window = hwnd;
}

Win32InstanceChannel::~Win32InstanceChannel()
{
    MutexLock lock(id);
    if (window)
        DestroyWindow(static_cast<HWND>(window));
}

bool Win32InstanceChannel::deliver(const std::u16string &message, int timeoutMs)
{
    HWND target = nullptr;
    {
        MutexLock lock(id);
        target = FindWindowW(WindowClass, title.c_str());
    }
    if (!target)
        return false;

    std::wstring text = wide(message);
    COPYDATASTRUCT data = {};
    data.dwData = 0;
    data.cbData = DWORD((text.size() + 1) * sizeof(wchar_t));
    data.lpData = &text[0];
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                               SMTO_ABORTIFHUNG, UINT(timeoutMs), &result) != 0;
}

void Win32InstanceChannel::listen(MessageHandler messageHandler)
{
    handler = std::move(messageHandler);
    MutexLock lock(id);
    if (window)
        SetWindowTextW(static_cast<HWND>(window), title.c_str());
}

void Win32InstanceChannel::receive(const std::u16string &message)
{
    if (handler)
        handler(message);
}

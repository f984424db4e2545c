// The interaction listener's Windows seams against the real desktop: the
// low-level mouse hook, the accessibility hit test on text fields, the caret
// and the client document manager. Exits with the number of failed checks.
#include "interactionsystem_win.h"
#include "wincheck.h"

#include <objbase.h>

#include <string>
#include <vector>

using WinCheck::check;

namespace {

// One left-button release as the hook's callback reported it; the checks compare it with the
// screen position given to SetCursorPos.
struct Release
{
    int x = 0;
    int y = 0;
};
// Cleared before each click round, then filled by the hook callback; the checks read its size and
// first entry.
std::vector<Release> releases;

void onLeftButtonReleased(std::int32_t x, std::int32_t y)
{
    releases.push_back({ x, y });
}

std::vector<UINT> clicks; // button messages the target window got

// Records only left presses and releases and hands every message on to DefWindowProcW, so the
// window otherwise behaves as usual.
LRESULT CALLBACK targetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)
        clicks.push_back(message);
    return DefWindowProcW(window, message, wParam, lParam);
}

// Low-level hooks run in the installing thread's message loop, so the
// clicks come from another thread while this one pumps.
DWORD WINAPI clickLeft(void *)
{
    // The press and release go out through two separate SendInput calls, one record each.
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &inputs[0], sizeof(INPUT));
    SendInput(1, &inputs[1], sizeof(INPUT));
    return 0;
}

void clickFromAnotherThread()
{
    HANDLE thread = CreateThread(nullptr, 0, clickLeft, nullptr, 0, nullptr);
    // This thread's messages are pumped while waiting for the clicking thread to end, because the
    // hook's callback can only run while this loop turns; a blocking wait here would hold the
    // clicks up.
    WinCheck::pumpUntil([&] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
    CloseHandle(thread);
}

void hook(Interaction::MouseHook &hook, HWND target)
{
    std::uint32_t error = 0;
    // On failure the system's error code comes back in error and is printed with the check.
    check(hook.install(onLeftButtonReleased, error), "the low-level mouse hook is installed",
          std::to_string(error));

    RECT area;
    GetWindowRect(target, &area);
    // The window sits at screen 100,100, so the click lands at 140,140 and the hook must report
    // exactly that point.
    SetCursorPos(area.left + 40, area.top + 40);
    WinCheck::pumpFor(50);
    releases.clear();
    clicks.clear();
    clickFromAnotherThread();
    // Waits for the window's press and release; the release check then expects exactly one hook
    // call.
    WinCheck::pumpUntil([] { return clicks.size() >= 2; });
    check(releases.size() == 1 && releases[0].x == area.left + 40 && releases[0].y == area.top + 40,
          "the hook sees one left release, at the pointer",
          std::to_string(releases.size()) + (releases.empty() ? "" : " at " + std::to_string(releases[0].x) + ","
                                                 + std::to_string(releases[0].y)));
    check(clicks == std::vector<UINT>{ WM_LBUTTONDOWN, WM_LBUTTONUP }, "the hook hands the press and release on");

    hook.remove();
    releases.clear();
    // After removal the same click must not reach the callback; a fixed 200 ms pump is used
    // because no event is expected to end the wait.
    clickFromAnotherThread();
    WinCheck::pumpFor(200);
    check(releases.empty(), "a removed hook sees nothing");
}

void hitTests(Interaction::HitTester &tester, HWND edit, HWND readOnly)
{
    struct Row
    {
        const char *name;
        HWND field;
        bool readOnly;
    } rows[] = {
        { "an edit field", edit, false },
        { "a read-only edit field", readOnly, true },
    };
    for (const Row &row : rows) {
        RECT area;
        GetWindowRect(row.field, &area);
        // Tests 5 pixels inside the field's outer corner: the edit at client 10,150 of the window
        // at 100,100 is hit at screen 115,255.
        const Interaction::Hit hit = tester.hitTest(area.left + 5, area.top + 5);
        std::string seen = "outcome " + std::to_string(int(hit.outcome)) + " error " + std::to_string(hit.error)
            + " role " + std::to_string(hit.role) + " (" + hit.roleText + ") state " + std::to_string(hit.state);
        std::printf("hit test on %s: %s\n", row.name, seen.c_str());
        // Where the accessibility call fails, the row passes if the hit carries a negative error
        // code.
        if (hit.outcome == Interaction::Hit::Failed) {
            check(hit.error < 0, "a failed hit test brings the system's error code", seen);
            continue;
        }
        // A found hit must give the text role as a number.
        check(hit.outcome == Interaction::Hit::Found && hit.roleIsNumber && hit.role == Interaction::RoleText,
              row.name, seen);
        // The read-only bit of the state must match the ES_READONLY style of the field.
        check(((hit.state & Interaction::StateReadOnly) != 0) == row.readOnly, "read-only state as the field's",
              seen);
        check(hit.left == area.left && hit.top == area.top && hit.width == area.right - area.left
                  && hit.height == area.bottom - area.top,
              "the hit's rectangle is the field's", seen);
    }
}

void caret(Interaction::CaretReader &reader, HWND edit)
{
    // Focus goes to the edit first so it shows a caret before the reader is asked.
    SetFocus(edit);
    WinCheck::pumpFor(100);
    Interaction::Edges rect;
    const bool found = reader.caret(rect);
    RECT area;
    GetWindowRect(edit, &area);
    // Only containment within the field and a positive height are checked, not the exact caret
    // position.
    check(found && rect.left >= area.left && rect.right <= area.right && rect.top >= area.top
              && rect.bottom <= area.bottom && rect.bottom > rect.top,
          "the caret lies in the focused field, in screen pixels",
          std::to_string(rect.left) + "," + std::to_string(rect.top) + "," + std::to_string(rect.right) + ","
              + std::to_string(rect.bottom));
}

void documentManager(Interaction::DocumentManager &manager)
{
    // Starts true so that a failing create has to clear it to pass the check.
    bool held = true;
    const std::int32_t result = manager.create(held);
    std::printf("client document manager: result %#lx, held %d\n", static_cast<unsigned long>(result), int(held));
    // Where the system has no such manager, the failure must come back as a
    // negative result without a reference: the listener then logs it and
    // does not count as listening.
    check(result >= 0 ? held : !held, "the document manager's result and reference agree");
    // Released whatever create returned.
    manager.release();
}

} // namespace

int main()
{
    // COM is initialised as a single-threaded apartment before any seam is used and uninitialised
    // only at the end.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = targetProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"NoluInteractionTarget";
    RegisterClassExW(&windowClass);
    HWND target = CreateWindowExW(0, L"NoluInteractionTarget", L"Nolu interaction target", WS_POPUP | WS_VISIBLE,
                                  100, 100, 500, 300, nullptr, nullptr, instance, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", L"text", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 150, 300, 30, target,
                                nullptr, instance, nullptr);
    // The second field is read-only; the hit test must report the read-only state for it.
    HWND readOnly = CreateWindowExW(0, L"EDIT", L"fixed", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY, 10, 200,
                                    300, 30, target, nullptr, instance, nullptr);
    SetForegroundWindow(target);
    WinCheck::pumpFor(200);

    Interaction::Seams seams = createWinInteractionSeams();
    hook(*seams.hook, target);
    hitTests(*seams.hitTester, edit, readOnly);
    caret(*seams.caretReader, edit);
    documentManager(*seams.documentManager);

    // Destroying the parent window also destroys both edit fields.
    DestroyWindow(target);
    CoUninitialize();
    return WinCheck::failures();
}

// The listener's Windows seams on their own: the hook installs and goes,
// the hit test, caret and document manager answer without crashing.
// Built by the cross compile; runs on Windows or under Wine. Exit status 0
// when the hook could be installed and removed.
#include "interactionsystem_win.h"

#include <windows.h>
#include <objbase.h>

#include <cstdio>

namespace {

int releases = 0;

void onReleased(std::int32_t x, std::int32_t y)
{
    ++releases;
    std::printf("left button released at %d,%d\n", int(x), int(y));
}

} // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Interaction::Seams seams = createWinInteractionSeams();

    std::uint32_t error = 0;
    if (!seams.hook->install(&onReleased, error)) {
        std::printf("hook: failed, error %u\n", unsigned(error));
        return 1;
    }
    // A synthetic left click passes the low-level hook like a real one;
    // the hook only sees it while this thread pumps messages.
    INPUT clicks[2] = {};
    clicks[0].type = clicks[1].type = INPUT_MOUSE;
    clicks[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    clicks[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, clicks, sizeof(INPUT));
    const DWORD until = GetTickCount() + 500; // milliseconds
    MSG message;
    while (releases == 0 && GetTickCount() < until) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        Sleep(5);
    }
    seams.hook->remove();
    std::printf("hook: installed, %d release(s) seen\n", releases);

    const Interaction::Hit hit = seams.hitTester->hitTest(10, 10);
    std::printf("hit test at 10,10: outcome %d, error %d, role %d (%s), state 0x%x, %d,%d %dx%d\n",
                int(hit.outcome), int(hit.error), int(hit.role), hit.roleText.c_str(),
                unsigned(hit.state), int(hit.left), int(hit.top), int(hit.width), int(hit.height));
    std::printf("state text of read-only: %s\n", seams.hitTester->stateText(Interaction::StateReadOnly).c_str());

    Interaction::Edges caret;
    const bool hasCaret = seams.caretReader->caret(caret);
    std::printf("caret: %d (%d,%d - %d,%d)\n", int(hasCaret), int(caret.left), int(caret.top),
                int(caret.right), int(caret.bottom));

    bool held = false;
    const std::int32_t result = seams.documentManager->create(held);
    std::printf("document manager: result %d, held %d\n", int(result), int(held));
    seams.documentManager->release();

    seams = {};
    CoUninitialize();
    return 0;
}

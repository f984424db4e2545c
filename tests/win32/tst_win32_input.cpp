// The Windows input adapter against the real desktop: records submitted
// through it must move the pointer by exactly the deltas and arrive in this
// program's windows as the buttons, wheel turns, keys and characters they
// stand for, in order. Exits with the number of failed checks.
#include "inputsystem_win.h"
#include "wincheck.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using WinCheck::check;

namespace {

// One mouse or key message as a window saw it.
struct Seen
{
    UINT message = 0;
    int value = 0;      // wheel delta, virtual key or hot-key id
    int scanCode = 0;   // keys only
    bool extended = false;
    std::uintptr_t extraInfo = 0; // what the record was stamped with
};

std::vector<Seen> seen;

// In a wanted key entry: any virtual key, or any scan code and extension.
constexpr int Any = -1;

LRESULT CALLBACK recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Seen entry;
    entry.message = message;
    entry.extraInfo = std::uintptr_t(GetMessageExtraInfo());
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        seen.push_back(entry);
        return 0;
    case WM_MOUSEWHEEL:
        entry.value = GET_WHEEL_DELTA_WPARAM(wParam);
        seen.push_back(entry);
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        entry.value = int(wParam);
        entry.scanCode = int((lParam >> 16) & 0xFF);
        entry.extended = (lParam & (1 << 24)) != 0;
        seen.push_back(entry);
        return 0;
    case WM_HOTKEY:
        entry.value = int(wParam);
        entry.scanCode = int(lParam);
        seen.push_back(entry);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

std::string describe(const std::vector<Seen> &entries)
{
    std::string text;
    char buffer[64];
    for (const Seen &entry : entries) {
        std::snprintf(buffer, sizeof buffer, "[%#x %d %#x%s] ", entry.message, entry.value, entry.scanCode,
                      entry.extended ? " ext" : "");
        text += buffer;
    }
    return text.empty() ? std::string("nothing") : text;
}

bool sameMessages(const std::vector<Seen> &got, const std::vector<Seen> &wanted)
{
    if (got.size() != wanted.size())
        return false;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i].message != wanted[i].message || (wanted[i].value != Any && got[i].value != wanted[i].value))
            return false;
        if (wanted[i].scanCode != Any
            && (got[i].scanCode != wanted[i].scanCode || got[i].extended != wanted[i].extended))
            return false;
    }
    return true;
}

// The injection logic stamps every record, so that its own input can be
// told apart; any value will do here as long as it comes through.
constexpr std::uintptr_t Stamp = 0x4E6F6C75;

bool allStamped(const std::vector<Seen> &entries)
{
    for (const Seen &entry : entries) {
        if (entry.extraInfo != Stamp)
            return false;
    }
    return !entries.empty();
}

// The records as the injection logic builds them.
Input::Record mouse(std::uint32_t flags, int dx = 0, int dy = 0, int wheel = 0)
{
    Input::Record record;
    record.dwExtraInfo = Stamp;
    record.type = Input::Record::Mouse;
    record.dwFlags = flags;
    record.dx = dx;
    record.dy = dy;
    record.mouseData = wheel;
    return record;
}

Input::Record key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags)
{
    Input::Record record;
    record.dwExtraInfo = Stamp;
    record.type = Input::Record::Keyboard;
    record.wVk = vk;
    record.wScan = scan;
    record.dwFlags = flags;
    return record;
}

typedef std::vector<std::vector<Input::Record>> Batches;

Batches virtualKey(std::uint16_t vk)
{
    return { { key(vk, 0, 0), key(vk, 0, Input::KeyUp) } };
}

Batches unicodeUnit(std::uint16_t unit)
{
    return { { key(0, unit, Input::KeyUnicode), key(0, unit, Input::KeyUnicode | Input::KeyUp) } };
}

Batches scanCode(std::uint16_t scan, std::uint32_t extra = 0)
{
    return { { key(0, scan, Input::KeyScanCode | extra) }, { key(0, scan, Input::KeyScanCode | Input::KeyUp | extra) } };
}

void submit(Input::System &system, const Batches &batches)
{
    for (const std::vector<Input::Record> &batch : batches)
        system.sendInput(batch);
}

POINT cursor()
{
    POINT point = {};
    GetCursorPos(&point);
    return point;
}

bool sameAcceleration(const Input::MouseAcceleration &a, const Input::MouseAcceleration &b)
{
    return a.threshold1 == b.threshold1 && a.threshold2 == b.threshold2 && a.level == b.level;
}

// Moves the pointer by the deltas and returns how far it went.
POINT moveBy(Input::System &system, int dx, int dy)
{
    const POINT start = cursor();
    system.sendInput({ mouse(Input::MouseMove, dx, dy) });
    WinCheck::pumpUntil([&] {
        const POINT now = cursor();
        return now.x != start.x || now.y != start.y;
    }, 1000);
    const POINT end = cursor();
    return POINT{ end.x - start.x, end.y - start.y };
}

void pointer(Input::System &system, HWND target)
{
    // The usual desktop setting: movements of more than six mickeys doubled.
    const Input::MouseAcceleration desktopDefault = { 6, 10, 1 };
    check(system.setMouseAcceleration(desktopDefault), "acceleration can be set");
    RECT area;
    GetWindowRect(target, &area);
    SetCursorPos(area.left + 100, area.top + 100);
    WinCheck::pumpFor(50);
    const POINT accelerated = moveBy(system, 10, 0);
    check(accelerated.x == 20 && accelerated.y == 0, "with acceleration on, a 10-pixel move goes 20",
          std::to_string(accelerated.x));

    struct Row
    {
        const char *name;
        int dx, dy;
    } rows[] = {
        { "exact move right and up", 10, -7 },
        { "exact move left and down", -25, 13 },
        { "exact move by one", 1, 1 },
        { "exact long move", 120, -90 },
    };
    for (const Row &row : rows) {
        Input::MouseAcceleration saved;
        int savedSpeed = 0;
        check(system.mouseAcceleration(saved) && system.mouseSpeed(savedSpeed), "acceleration and speed read");
        // Switched off around the move and restored after it, in the order
        // the injection logic does it.
        check(system.setMouseAcceleration(Input::MouseAcceleration()), "acceleration switched off");
        const POINT moved = moveBy(system, row.dx, row.dy);
        system.setMouseAcceleration(saved);
        system.setMouseSpeed(savedSpeed);
        check(moved.x == row.dx && moved.y == row.dy, row.name,
              std::to_string(moved.x) + "," + std::to_string(moved.y));

        Input::MouseAcceleration after;
        check(system.mouseAcceleration(after) && sameAcceleration(after, saved), "acceleration restored");
    }
}

void buttonsAndWheel(Input::System &system, HWND target)
{
    RECT area;
    GetWindowRect(target, &area);
    SetCursorPos(area.left + 60, area.top + 60);
    SetFocus(target);
    WinCheck::pumpFor(100);
    seen.clear();

    system.sendInput({ mouse(Input::MouseLeftDown) });
    system.sendInput({ mouse(Input::MouseLeftUp) });
    system.sendInput({ mouse(Input::MouseRightDown) });
    system.sendInput({ mouse(Input::MouseRightUp) });
    system.sendInput({ mouse(Input::MouseWheel, 0, 0, -60) });
    system.sendInput({ mouse(Input::MouseWheel, 0, 0, 120) });
    const std::vector<Seen> wanted = {
        { WM_LBUTTONDOWN, 0, 0, false }, { WM_LBUTTONUP, 0, 0, false },
        { WM_RBUTTONDOWN, 0, 0, false }, { WM_RBUTTONUP, 0, 0, false },
        { WM_MOUSEWHEEL, -60, 0, false }, { WM_MOUSEWHEEL, 120, 0, false },
    };
    WinCheck::pumpUntil([&] { return seen.size() >= wanted.size(); });
    check(sameMessages(seen, wanted), "left, right and two wheel turns arrive in order", describe(seen));
    check(allStamped(seen), "mouse records keep their stamp");
}

void keysInWindow(Input::System &system, HWND target)
{
    SetFocus(target);
    WinCheck::pumpFor(50);
    seen.clear();

    // A record with only a virtual key leaves the scan code to the system;
    // one with a scan code must bring that code and its extension along:
    // 0x4B is the left arrow when extended and keypad 4 otherwise. Which
    // virtual key the system makes of a scan code is its own business.
    submit(system, virtualKey(VK_NEXT));
    submit(system, scanCode(0x1E));
    submit(system, scanCode(0x4B, Input::KeyExtendedKey));
    const std::vector<Seen> wanted = {
        { WM_KEYDOWN, VK_NEXT, Any, false }, { WM_KEYUP, VK_NEXT, Any, false },
        { WM_KEYDOWN, Any, 0x1E, false }, { WM_KEYUP, Any, 0x1E, false },
        { WM_KEYDOWN, Any, 0x4B, true }, { WM_KEYUP, Any, 0x4B, true },
    };
    WinCheck::pumpUntil([&] { return seen.size() >= wanted.size(); });
    check(sameMessages(seen, wanted), "a virtual key, a scan code and an extended one arrive in order",
          describe(seen));
    check(allStamped(seen), "key records keep their stamp");
}

std::wstring editText(HWND edit)
{
    std::wstring text(size_t(GetWindowTextLengthW(edit)) + 1, L'\0');
    text.resize(size_t(GetWindowTextW(edit, &text[0], int(text.size()))));
    return text;
}

void typing(Input::System &system, HWND edit)
{
    SetFocus(edit);
    WinCheck::pumpFor(50);

    struct Row
    {
        const char *name;
        Batches batches;
        const wchar_t *text; // what the field holds afterwards
    };
    const std::vector<Row> rows = {
        { "virtual keys of letters type lower case", { virtualKey('N')[0], virtualKey('O')[0] }, L"no" },
        { "Shift around a letter types upper case",
          { { key(VK_SHIFT, 0, 0) }, virtualKey('L')[0], { key(VK_SHIFT, 0, Input::KeyUp) } }, L"noL" },
        { "a Unicode character outside ASCII", unicodeUnit(0xE9), L"noL\u00E9" },
        { "a surrogate pair as two code units", { unicodeUnit(0xD83D)[0], unicodeUnit(0xDE00)[0] },
          L"noL\u00E9\U0001F600" },
        { "ASCII punctuation by Unicode", unicodeUnit('!'), L"noL\u00E9\U0001F600!" },
    };
    for (const Row &row : rows) {
        submit(system, row.batches);
        const std::wstring wanted = row.text;
        WinCheck::pumpUntil([&] { return editText(edit) == wanted; }, 2000);
        check(editText(edit) == wanted, row.name, WinCheck::narrow(editText(edit)));
    }
}

// The records of the receiver's fast path for plain text: a virtual key per
// character as a US keyboard has it, Shift around the capitals.
Batches fastPath(const char *text)
{
    Batches batches;
    for (const char *c = text; *c; ++c) {
        const bool capital = *c >= 'A' && *c <= 'Z';
        std::uint16_t vk = std::uint16_t(*c);
        if (*c >= 'a' && *c <= 'z')
            vk = std::uint16_t(*c - 'a' + 'A');
        else if (*c == ',')
            vk = VK_OEM_COMMA;
        else if (*c == '.')
            vk = VK_OEM_PERIOD;
        if (capital)
            batches.push_back({ key(VK_SHIFT, 0, 0) });
        batches.push_back(virtualKey(vk)[0]);
        if (capital)
            batches.push_back({ key(VK_SHIFT, 0, Input::KeyUp) });
    }
    return batches;
}

// Plain text arrives as sent on the layout the desktop has (wine.sh
// run-layout sets the display's): the keys that type its characters there,
// or the characters themselves.
void layoutTyping(Input::System &system, HWND edit)
{
    SetWindowTextW(edit, L"");
    SetFocus(edit);
    WinCheck::pumpFor(50);
    // Which keys the layout has, for the log: Wine answers from the X keymap.
    const HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    std::printf("layout 0x%08lx: 'a' on 0x%04x, '1' on 0x%04x\n",
                static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(layout)),
                unsigned(VkKeyScanExW(L'a', layout)) & 0xFFFF, unsigned(VkKeyScanExW(L'1', layout)) & 0xFFFF);

    const char *const text = "Jumps 0123456789, xyz. QmAZ";
    submit(system, fastPath(text));
    const std::wstring wanted(text, text + std::strlen(text));
    WinCheck::pumpUntil([&] { return editText(edit) == wanted; }, 5000);
    check(editText(edit) == wanted, "letters, digits, space, comma and full stop arrive as sent",
          WinCheck::narrow(editText(edit)));
    check(GetAsyncKeyState(VK_SHIFT) >= 0, "Shift is up afterwards");
}

void systemQueries(Input::System &system, HWND target)
{
    bool running = true;
    check(system.screenSaverRunning(running) && !running, "screen saver query answers: not running");

    SetForegroundWindow(target);
    WinCheck::pumpFor(50);
    check(system.foregroundWindow() == reinterpret_cast<std::uintptr_t>(target),
          "foreground window is the active window");

    // The hot-key gesture's broadcast reaches every top-level window.
    seen.clear();
    check(system.postMessage(Input::BroadcastWindow, Input::MessageHotKey, 510, 76), "broadcast is posted");
    WinCheck::pumpUntil([] { return !seen.empty(); }, 1000);
    check(sameMessages(seen, { { WM_HOTKEY, 510, 76, false } }), "the broadcast hot key arrives once",
          describe(seen));
}

} // namespace

// Arguments: [--plain-text]: only type plain text, on the layout the run
// was started with.
int main(int argc, char **argv)
{
    const bool plainTextOnly = argc == 2 && std::strcmp(argv[1], "--plain-text") == 0;
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = recordingProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = L"NoluInputTarget";
    RegisterClassExW(&windowClass);

    HWND target = CreateWindowExW(0, L"NoluInputTarget", L"Nolu input target", WS_POPUP | WS_VISIBLE, 100, 100, 500,
                                  400, nullptr, nullptr, instance, nullptr);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 300, 480,
                                30, target, nullptr, instance, nullptr);
    check(target && edit, "target window and text field created");
    SetForegroundWindow(target);
    WinCheck::pumpFor(200);

    WinInputSystem system;
    if (plainTextOnly) {
        layoutTyping(system, edit);
        DestroyWindow(target);
        return WinCheck::failures();
    }
    Input::MouseAcceleration original;
    int originalSpeed = 0;
    system.mouseAcceleration(original);
    system.mouseSpeed(originalSpeed);

    systemQueries(system, target);
    pointer(system, target);
    buttonsAndWheel(system, target);
    keysInWindow(system, target);
    typing(system, edit);
    layoutTyping(system, edit);

    system.setMouseAcceleration(original);
    system.setMouseSpeed(originalSpeed);
    DestroyWindow(target);
    return WinCheck::failures();
}

#include "inputsystem_win.h"

#include <windows.h>

#include <map>

// The records carry the system's own flag values and window messages.
static_assert(Input::MouseMove == MOUSEEVENTF_MOVE, "flag values differ");
static_assert(Input::MouseLeftDown == MOUSEEVENTF_LEFTDOWN, "flag values differ");
static_assert(Input::MouseLeftUp == MOUSEEVENTF_LEFTUP, "flag values differ");
static_assert(Input::MouseRightDown == MOUSEEVENTF_RIGHTDOWN, "flag values differ");
static_assert(Input::MouseRightUp == MOUSEEVENTF_RIGHTUP, "flag values differ");
static_assert(Input::MouseWheel == MOUSEEVENTF_WHEEL, "flag values differ");
static_assert(Input::WheelNotch == WHEEL_DELTA, "wheel units differ");
static_assert(Input::KeyExtendedKey == KEYEVENTF_EXTENDEDKEY, "flag values differ");
static_assert(Input::KeyUp == KEYEVENTF_KEYUP, "flag values differ");
static_assert(Input::KeyUnicode == KEYEVENTF_UNICODE, "flag values differ");
static_assert(Input::KeyScanCode == KEYEVENTF_SCANCODE, "flag values differ");
static_assert(Input::MessageClose == WM_CLOSE, "message values differ");
static_assert(Input::MessageHotKey == WM_HOTKEY, "message values differ");
static_assert(Input::ScreenSaveCommand == SC_SCREENSAVE, "command values differ");
static_assert(Input::Record::Mouse == INPUT_MOUSE && Input::Record::Keyboard == INPUT_KEYBOARD,
              "record types differ");

// Settings changed here are for this session only: nothing is written to
// the user profile and no change is broadcast.
static constexpr UINT NotPersisted = 0;

namespace {

// The shift-state byte of VkKeyScanExW: which modifiers the character needs.
constexpr int ScanShift = 0x01;
constexpr int ScanOtherModifiers = 0xFE; // Ctrl, Alt (AltGr is both), and the rest

INPUT toInput(const Input::Record &record)
{
    INPUT input;
    ZeroMemory(&input, sizeof input);
    input.type = record.type;
    if (record.type == Input::Record::Mouse) {
        input.mi.dx = record.dx;
        input.mi.dy = record.dy;
        input.mi.mouseData = DWORD(record.mouseData);
        input.mi.dwFlags = record.dwFlags;
        input.mi.time = record.time;
        input.mi.dwExtraInfo = ULONG_PTR(record.dwExtraInfo);
    } else {
        input.ki.wVk = record.wVk;
        input.ki.wScan = record.wScan;
        input.ki.dwFlags = record.dwFlags;
        input.ki.time = record.time;
        input.ki.dwExtraInfo = ULONG_PTR(record.dwExtraInfo);
    }
    return input;
}

// The character that the receiver's fast path for plain text means by a
// virtual key: a letter (a capital under Shift), a digit, space, comma or
// full stop, as a US keyboard has them; 0 for every other key, and for those
// but the letters under Shift, which then stay key presses.
wchar_t fastPathCharacter(WORD vk, bool shifted)
{
    if (vk >= 'A' && vk <= 'Z')
        return wchar_t(shifted ? vk : vk - 'A' + 'a');
    if (shifted)
        return 0;
    if ((vk >= '0' && vk <= '9') || vk == VK_SPACE)
        return wchar_t(vk);
    if (vk == VK_OEM_COMMA)
        return L',';
    if (vk == VK_OEM_PERIOD)
        return L'.';
    return 0;
}

// How one key of the fast path goes out on the layout at hand: the key
// that types its character there, with Shift pressed or lifted around it
// as needed, or the character itself.
struct CharacterKey
{
    WORD vk = 0;          // 0: the character goes as a Unicode record
    wchar_t character = 0;
    int shift = 0;        // +1: press Shift around the key, -1: lift it
};

CharacterKey characterKey(wchar_t character, bool shiftDown)
{
    CharacterKey key;
    key.character = character;
    const HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    const SHORT found = VkKeyScanExW(character, layout);
    if (found == -1 || (HIBYTE(found) & ScanOtherModifiers))
        return key;
    key.vk = LOBYTE(found);
    const bool needsShift = HIBYTE(found) & ScanShift;
    if (needsShift != shiftDown)
        key.shift = needsShift ? 1 : -1;
    return key;
}

// A virtual key stands for a key position; a layout other than US has
// another character there, or the character elsewhere or nowhere. Every
// other record goes out as it came.
class LayoutTranslator
{
public:
    // Shift as the desktop has it now, by whoever pressed it.
    LayoutTranslator() : shiftDown(GetAsyncKeyState(VK_SHIFT) < 0) {}

    void add(const Input::Record &record, std::vector<INPUT> &inputs)
    {
        const bool keyboard = record.type == Input::Record::Keyboard
                && !(record.dwFlags & (Input::KeyUnicode | Input::KeyScanCode));
        if (keyboard && record.wVk == VK_SHIFT)
            shiftDown = !(record.dwFlags & Input::KeyUp);
        const wchar_t character = keyboard ? fastPathCharacter(record.wVk, shiftDown) : 0;
        if (!character) {
            inputs.push_back(toInput(record));
            return;
        }
        const bool up = record.dwFlags & Input::KeyUp;
        CharacterKey key;
        // A release goes out as its press did, whatever Shift did between.
        const auto pressed = down.find(record.wVk);
        if (up && pressed != down.end()) {
            key = pressed->second;
            down.erase(pressed);
        } else {
            key = characterKey(character, shiftDown);
            if (!up)
                down[record.wVk] = key;
        }

        Input::Record out = record;
        if (!key.vk) {
            out.wVk = 0;
            out.wScan = key.character;
            out.dwFlags = Input::KeyUnicode | (up ? Input::KeyUp : 0);
            inputs.push_back(toInput(out));
            return;
        }
        out.wVk = key.vk;
        Input::Record shift = record;
        shift.wVk = VK_SHIFT;
        // Around the key: Shift changes before the press and is put back
        // after the release.
        const bool shiftPressed = key.shift > 0;
        if (!up && key.shift) {
            shift.dwFlags = shiftPressed ? 0 : Input::KeyUp;
            inputs.push_back(toInput(shift));
        }
        inputs.push_back(toInput(out));
        if (up && key.shift) {
            shift.dwFlags = shiftPressed ? Input::KeyUp : 0;
            inputs.push_back(toInput(shift));
        }
    }

private:
    bool shiftDown;
    std::map<WORD, CharacterKey> down; // presses of this batch, by the virtual key sent
};

} // namespace

void WinInputSystem::sendInput(const std::vector<Input::Record> &batch)
{
    if (batch.empty())
        return;
    std::vector<INPUT> inputs;
    inputs.reserve(batch.size() + 2);
    LayoutTranslator translator;
    for (const Input::Record &record : batch)
        translator.add(record, inputs);
    SendInput(UINT(inputs.size()), inputs.data(), int(sizeof(INPUT)));
}

std::uintptr_t WinInputSystem::messageExtraInfo()
{
    return std::uintptr_t(GetMessageExtraInfo());
}

bool WinInputSystem::mouseAcceleration(Input::MouseAcceleration &value)
{
    int triple[3] = {};
    if (!SystemParametersInfoW(SPI_GETMOUSE, 0, triple, NotPersisted))
        return false;
    value.threshold1 = triple[0];
    value.threshold2 = triple[1];
    value.level = triple[2];
    return true;
}

bool WinInputSystem::setMouseAcceleration(const Input::MouseAcceleration &value)
{
    int triple[3] = { value.threshold1, value.threshold2, value.level };
    return SystemParametersInfoW(SPI_SETMOUSE, 0, triple, NotPersisted) != FALSE;
}

bool WinInputSystem::mouseSpeed(int &value)
{
    int speed = 0;
    if (!SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, NotPersisted))
        return false;
    value = speed;
    return true;
}

// The speed travels in the pointer parameter itself, not behind it.
bool WinInputSystem::setMouseSpeed(int value)
{
    return SystemParametersInfoW(SPI_SETMOUSESPEED, 0, reinterpret_cast<PVOID>(INT_PTR(value)),
                                 NotPersisted) != FALSE;
}

bool WinInputSystem::screenSaverRunning(bool &running)
{
    BOOL on = FALSE;
    if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &on, NotPersisted))
        return false;
    running = on != FALSE;
    return true;
}

std::uintptr_t WinInputSystem::foregroundWindow()
{
    return reinterpret_cast<std::uintptr_t>(GetForegroundWindow());
}

bool WinInputSystem::postMessage(std::uintptr_t window, std::uint32_t message,
                                 std::uintptr_t wParam, std::intptr_t lParam)
{
    return PostMessageW(reinterpret_cast<HWND>(window), message, WPARAM(wParam), LPARAM(lParam)) != FALSE;
}

#ifndef NOLU_INPUTSYSTEM_H
#define NOLU_INPUTSYSTEM_H

#include <cstdint>
#include <functional>
#include <vector>

// The narrow seam between the injection logic and the desktop. It mirrors the
// few system calls that the logic needs (submitting input records, the extra
// message info stamped on them, the mouse and screen-saver parameters, the
// foreground window and posting a window message), so that the logic can run
// against any desktop, or against a recorder. Plain C++ on purpose: the
// Windows adapter implements it without any toolkit types.
//
// Implementations must be safe to call from the receiver thread and the GUI
// thread at the same time.

namespace Input {

// Flags of a mouse record.
constexpr std::uint32_t MouseMove = 0x0001;
constexpr std::uint32_t MouseLeftDown = 0x0002;
constexpr std::uint32_t MouseLeftUp = 0x0004;
constexpr std::uint32_t MouseRightDown = 0x0008;
constexpr std::uint32_t MouseRightUp = 0x0010;
constexpr std::uint32_t MouseWheel = 0x0800; // vertical; its data counts WheelNotch per notch
// Wheel units in one notch of a wheel record's data.
constexpr int WheelNotch = 120;

// Flags of a keyboard record.
constexpr std::uint32_t KeyExtendedKey = 0x0001; // E0-prefixed scan code
constexpr std::uint32_t KeyUp = 0x0002;
constexpr std::uint32_t KeyUnicode = 0x0004;     // wScan is a UTF-16 code unit
constexpr std::uint32_t KeyScanCode = 0x0008;    // wScan is a PC set-1 scan code

// Window messages the logic posts.
constexpr std::uint32_t MessageClose = 0x0010;
constexpr std::uint32_t MessageHotKey = 0x0312;
constexpr std::uintptr_t BroadcastWindow = 0xFFFF; // every top-level window
// The wParam of a MessageClose that ends a running screen saver
// (the system command "screen save").
constexpr std::uintptr_t ScreenSaveCommand = 0xF140;

// One synthetic input record: a mouse part or a keyboard part by type; the
// fields of the other part stay 0.
struct Record
{
    enum Type : std::uint32_t { Mouse = 0, Keyboard = 1 };

    Type type = Mouse;
    // Mouse part.
    std::int32_t dx = 0;        // pixels, relative
    std::int32_t dy = 0;
    std::int32_t mouseData = 0; // wheel units, positive away from the user
    // Keyboard part.
    std::uint16_t wVk = 0;      // virtual-key code
    std::uint16_t wScan = 0;    // scan code or UTF-16 code unit
    // Both.
    std::uint32_t dwFlags = 0;
    std::uint32_t time = 0;
    std::uintptr_t dwExtraInfo = 0;
};

// The pointer acceleration triple: two thresholds and the level.
struct MouseAcceleration
{
    int threshold1 = 0;
    int threshold2 = 0;
    int level = 0;
};

// Whether records reach the desktop. Most desktops take them from the start;
// one that asks its user first waits for the answer, and may say no, or end
// the grant later.
enum class Availability {
    Ready,
    Waiting,     // the user has not answered yet; records are dropped
    Declined,    // the user, or the desktop for them, refused
    Unsupported, // this desktop takes no synthetic input from this program
    Ended,       // the desktop withdrew a grant it had given
};

class System
{
public:
    virtual ~System() = default;

    virtual Availability availability() { return Availability::Ready; }
    // Called from whichever thread learns of it, after availability() has
    // changed; an empty function removes the listener. Once this returns,
    // the previous listener is neither running nor called again.
    virtual void setAvailabilityListener(std::function<void()>) {}

    // Submits one batch of records as one unit.
    virtual void sendInput(const std::vector<Record> &batch) = 0;

    // The rest have bodies that give the honest answer of a desktop without
    // the feature: no extra info, every query and change refused, no
    // foreground window, no window messages. An adapter overrides only what
    // its desktop has.

    // The value stamped into every record's dwExtraInfo.
    virtual std::uintptr_t messageExtraInfo() { return 0; }

    // Mouse and screen-saver parameters; nothing is persisted. Each returns
    // whether the system accepted the call.
    virtual bool mouseAcceleration(MouseAcceleration &) { return false; }
    virtual bool setMouseAcceleration(const MouseAcceleration &) { return false; }
    virtual bool mouseSpeed(int &) { return false; }
    virtual bool setMouseSpeed(int) { return false; }
    virtual bool screenSaverRunning(bool &) { return false; }

    virtual std::uintptr_t foregroundWindow() { return 0; }
    virtual bool postMessage(std::uintptr_t /*window*/, std::uint32_t /*message*/,
                             std::uintptr_t /*wParam*/, std::intptr_t /*lParam*/) { return false; }
};

} // namespace Input

#endif // NOLU_INPUTSYSTEM_H

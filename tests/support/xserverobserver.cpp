#include "xserverobserver.h"

#include "xinputevents_x11.h"

#include <QProcess>

#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/scrnsaver.h>

XServerObserver::XServerObserver()
{
    display = XInputEvents::openDisplay(2, 2, xinputOpcode);
    if (!display)
        return;
    XInputEvents::selectOnRoot(display, { XI_RawKeyPress, XI_RawKeyRelease, XI_ButtonPress, XI_ButtonRelease });
}

XServerObserver::~XServerObserver()
{
    if (display)
        XCloseDisplay(display);
}

QStringList XServerObserver::events()
{
    QStringList seen;
    seenKeycodes.clear();
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        const XInputEvents::EventData data(display, event, xinputOpcode);
        switch (data.type()) {
        case XI_RawKeyPress:
        case XI_RawKeyRelease: {
            const auto *raw = data.as<XIRawEvent>();
            // Named by the keymap as it is now, which is the keymap the
            // event met unless the test changes the keymap in between.
            const KeySym keysym = keysymsOf(unsigned(raw->detail)).value(0, NoSymbol);
            const char *name = keysym != NoSymbol ? XKeysymToString(keysym) : nullptr;
            seen << QLatin1String(data.type() == XI_RawKeyPress ? "press " : "release ")
                    + (name ? QString::fromLatin1(name) : QString::number(raw->detail));
            seenKeycodes << unsigned(raw->detail);
            break;
        }
        case XI_ButtonPress:
        case XI_ButtonRelease: {
            const auto *device = data.as<XIDeviceEvent>();
            seen << QLatin1String(data.type() == XI_ButtonPress ? "down " : "up ")
                    + QString::number(device->detail);
            break;
        }
        default:
            break;
        }
    }
    return seen;
}

QPoint XServerObserver::pointer()
{
    Window root = None, child = None;
    int x = 0, y = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &windowX, &windowY, &mask);
    return QPoint(x, y);
}

void XServerObserver::warpPointer(QPoint position)
{
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, position.x(), position.y());
    XSync(display, False);
}

void XServerObserver::setPointerAcceleration(int numerator, int denominator, int threshold)
{
    XChangePointerControl(display, True, True, numerator, denominator, threshold);
    XSync(display, False);
}

void XServerObserver::pointerAcceleration(int &numerator, int &denominator, int &threshold)
{
    XGetPointerControl(display, &numerator, &denominator, &threshold);
}

bool XServerObserver::setLeftHanded(bool leftHanded)
{
    unsigned char map[256];
    const int count = XGetPointerMapping(display, map, int(sizeof map));
    for (int i = 0; i < count; ++i)
        map[i] = (unsigned char)(i + 1);
    if (leftHanded && count >= 3)
        std::swap(map[0], map[2]);
    const bool set = XSetPointerMapping(display, map, count) == MappingSuccess;
    XSync(display, False);
    return set;
}

QList<unsigned> XServerObserver::keysymsOf(unsigned keycode)
{
    QList<unsigned> result;
    int perKeycode = 0;
    KeySym *keysyms = XGetKeyboardMapping(display, KeyCode(keycode), 1, &perKeycode);
    if (keysyms) {
        for (int i = 0; i < perKeycode; ++i) {
            if (keysyms[i] != NoSymbol)
                result << unsigned(keysyms[i]);
        }
        XFree(keysyms);
    }
    return result;
}

void XServerObserver::setKeysyms(unsigned keycode, const QList<unsigned> &keysyms)
{
    QList<KeySym> row;
    for (unsigned keysym : keysyms)
        row << keysym;
    if (row.isEmpty())
        row << NoSymbol;
    XChangeKeyboardMapping(display, int(keycode), int(row.size()), row.data(), 1);
    XSync(display, False);
}

QList<unsigned> XServerObserver::keycodesOf(unsigned keysym)
{
    int minimum = 0, maximum = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    KeySym *keysyms = XGetKeyboardMapping(display, KeyCode(minimum), maximum - minimum + 1, &perKeycode);
    QList<unsigned> found;
    for (int keycode = minimum; keycode <= maximum; ++keycode) {
        if (keysyms[(keycode - minimum) * perKeycode] == keysym)
            found << unsigned(keycode);
    }
    XFree(keysyms);
    return found;
}

unsigned XServerObserver::emptyKeycode()
{
    int minimum = 0, maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    for (int keycode = maximum; keycode >= minimum; --keycode) {
        if (keysymsOf(unsigned(keycode)).isEmpty())
            return unsigned(keycode);
    }
    return 0;
}

unsigned XServerObserver::keysym(const char *name)
{
    return unsigned(XStringToKeysym(name));
}

namespace {

constexpr int ToolBoundMs = 20000;

// Runs the tool to its end, within the bound; its standard output goes to
// output when asked for.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    tool.start(program, arguments);
    if (!tool.waitForFinished(ToolBoundMs)) {
        tool.kill();
        tool.waitForFinished(ToolBoundMs);
        return false;
    }
    if (output)
        *output = tool.readAllStandardOutput();
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

bool XServerObserver::setLayouts(const QString &layouts)
{
    const bool loaded = runTool(QStringLiteral("setxkbmap"), { QStringLiteral("-display"),
                                QString::fromLocal8Bit(DisplayString(display)), QStringLiteral("-layout"), layouts });
    XSync(display, False);
    return loaded;
}

QByteArray XServerObserver::keymapText()
{
    QByteArray text;
    if (!runTool(QStringLiteral("xkbcomp"), { QStringLiteral("-xkb"), QString::fromLocal8Bit(DisplayString(display)),
                                             QStringLiteral("-") }, &text))
        return {};
    return text;
}

int XServerObserver::group()
{
    XkbStateRec state;
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return -1;
    return state.group;
}

void XServerObserver::lockGroup(int group)
{
    XkbLockGroup(display, XkbUseCoreKbd, unsigned(group));
    XSync(display, False);
}

void XServerObserver::activateScreenSaver()
{
    XForceScreenSaver(display, ScreenSaverActive);
    XSync(display, False);
}

bool XServerObserver::screenSaverOn()
{
    XScreenSaverInfo *info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    const bool on = info->state == ScreenSaverOn;
    XFree(info);
    return on;
}

#include "syntheticinput_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <algorithm>

namespace SyntheticInput {

namespace {

// The server marks each of its XTest devices with this boolean property.
constexpr char XTestDeviceProperty[] = "XTEST Device";

bool isXTestDevice(Display *display, int deviceId, Atom property)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    const bool marked = XIGetProperty(display, deviceId, property, 0, 1, False, XA_INTEGER, &type, &format,
                                      &items, &after, &data) == Success
        && type == XA_INTEGER && format == 8 && items == 1 && data[0] != 0;
    if (data)
        XFree(data);
    return marked;
}

void addSetBits(const char *bits, int count, std::vector<unsigned> &to)
{
    for (int n = 0; n < count; ++n) {
        if (bits[n / 8] & (1 << (n % 8)))
            to.push_back(unsigned(n));
    }
}

// XInput 2 lists the devices but has no request for their key state; the
// first version's device state request answers it for any slave device.
void addHeldOf(Display *display, int deviceId, Held &held)
{
    XDevice *device = XOpenDevice(display, XID(deviceId));
    if (!device)
        return;
    if (XDeviceState *state = XQueryDeviceState(display, device)) {
        const auto *entry = reinterpret_cast<const XInputClass *>(state->data);
        for (int i = 0; i < state->num_classes; ++i) {
            if (entry->c_class == KeyClass) {
                const auto *keys = reinterpret_cast<const XKeyState *>(entry);
                addSetBits(keys->keys, std::min(int(keys->num_keys), 256), held.keycodes);
            } else if (entry->c_class == ButtonClass) {
                const auto *buttons = reinterpret_cast<const XButtonState *>(entry);
                // Bit n is button n; bit 0 stands for no button.
                std::vector<unsigned> down;
                addSetBits(buttons->buttons, std::min(int(buttons->num_buttons) + 1, 256), down);
                for (unsigned button : down) {
                    if (button > 0)
                        held.buttons.push_back(button);
                }
            }
            entry = reinterpret_cast<const XInputClass *>(reinterpret_cast<const char *>(entry) + entry->length);
        }
        XFreeDeviceState(state);
    }
    XCloseDevice(display, device);
}

void removeDuplicates(std::vector<unsigned> &values)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

} // namespace

Held held(Display *display)
{
    Held result;
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
        || XIQueryVersion(display, &major, &minor) != Success)
        return result;
    const Atom property = XInternAtom(display, XTestDeviceProperty, True);
    if (property == None)
        return result;
    int count = 0;
    XIDeviceInfo *devices = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo &device = devices[i];
        if ((device.use == XISlaveKeyboard || device.use == XISlavePointer)
            && isXTestDevice(display, device.deviceid, property))
            addHeldOf(display, device.deviceid, result);
    }
    XIFreeDeviceInfo(devices);
    removeDuplicates(result.keycodes);
    removeDuplicates(result.buttons);
    return result;
}

void release(Display *display, const Held &held)
{
    for (const unsigned button : held.buttons)
        XTestFakeButtonEvent(display, button, False, CurrentTime);
    for (const unsigned keycode : held.keycodes)
        XTestFakeKeyEvent(display, keycode, False, CurrentTime);
    XSync(display, False);
}

} // namespace SyntheticInput

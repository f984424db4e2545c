#ifndef NOLU_XINPUTEVENTS_X11_H
#define NOLU_XINPUTEVENTS_X11_H

#include <initializer_list>

struct _XDisplay;
union _XEvent;

// What every client that watches the whole display through XInput2 needs:
// the extension, events selected on the root window, and each event's data.
namespace XInputEvents {

// The extension's opcode, which marks its events; 0 where the server lacks
// XInput major.minor. The server sends a client what the version it
// announces here provides (raw events during grabs from 2.1 on, for one),
// so each caller names its own.
int opcode(_XDisplay *display, int major, int minor);

// A connection of its own to the display in $DISPLAY, with the extension's
// opcode; null where there is no display or it lacks XInput major.minor.
_XDisplay *openDisplay(int major, int minor, int &opcode);

// Selects `types` (XI_RawMotion, XI_ButtonPress, ...) on the root window for
// every master device, and returns once the server has the selection, so
// that nothing after the call goes unseen.
void selectOnRoot(_XDisplay *display, std::initializer_list<int> types);

// The data of one XInput2 event, fetched from the server's cookie for as
// long as this object lives.
class EventData
{
public:
    EventData(_XDisplay *display, _XEvent &event, int opcode);
    ~EventData();
    EventData(const EventData &) = delete;
    EventData &operator=(const EventData &) = delete;

    // The XI_ event type, or 0 for an event of another extension or of the
    // core protocol.
    int type() const { return m_type; }
    // The event structure of type() (XIRawEvent, XIDeviceEvent, ...).
    template<typename Event>
    const Event *as() const { return static_cast<const Event *>(m_data); }

private:
    _XDisplay *m_display;
    _XEvent &m_event;
    int m_type = 0;
    const void *m_data = nullptr;
};

} // namespace XInputEvents

#endif // NOLU_XINPUTEVENTS_X11_H

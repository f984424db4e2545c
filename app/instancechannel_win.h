#ifndef NOLU_INSTANCECHANNEL_WIN_H
#define NOLU_INSTANCECHANNEL_WIN_H

#include "instancechannel.h"

// Instances meet at a hidden top-level window of class "QWidget" titled with
// the id and "_QtSingleApplicationWindow"; a later start finds it and sends
// its message as WM_COPYDATA in UTF-16 with the terminating zero. A named
// mutex, named by the id, serializes finding and titling the window. Any
// program that uses these names can hand a message to this one and the
// reverse.
class Win32InstanceChannel : public InstanceChannel
{
public:
    explicit Win32InstanceChannel(const std::u16string &id);
    ~Win32InstanceChannel() override;

    Win32InstanceChannel(const Win32InstanceChannel &) = delete;
    Win32InstanceChannel &operator=(const Win32InstanceChannel &) = delete;

    bool deliver(const std::u16string &message, int timeoutMs) override;
    void listen(MessageHandler handler) override;

    // Called by the window procedure for every message that arrives.
    void receive(const std::u16string &message);

private:
    const std::wstring id;
    const std::wstring title;
    void *window = nullptr; // HWND, kept opaque to stay out of <windows.h>
    MessageHandler handler;
};

#endif // NOLU_INSTANCECHANNEL_WIN_H

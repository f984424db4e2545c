#include "instancechannel.h"

#ifdef _WIN32
#include "instancechannel_win.h"
#else
#include "instancechannel_linux.h"
#endif

std::unique_ptr<InstanceChannel> createInstanceChannel(const std::u16string &id)
{
#ifdef _WIN32
    return std::make_unique<Win32InstanceChannel>(id);
#else
    return std::make_unique<LocalSocketInstanceChannel>(
        LocalSocketInstanceChannel::defaultSocketPath(QString::fromStdU16String(id)));
#endif
}

#include "instancechannelfactory.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#  include "instancechannel_win.h"
#else
#  include "instancechannel_linux.h"

#  include <QString>
#endif

// The one place that decides how two starts of the program meet: a hidden
// window on Windows, a local socket elsewhere.
std::unique_ptr<InstanceChannel> createInstanceChannel(const std::u16string &id)
{
#if defined(Q_OS_WIN)
    return std::make_unique<Win32InstanceChannel>(id);
#else
    return std::make_unique<LocalSocketInstanceChannel>(
        LocalSocketInstanceChannel::defaultSocketPath(QString::fromStdU16String(id)));
#endif
}

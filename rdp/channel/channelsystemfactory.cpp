#include "channelsystemfactory.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#  include "channelsystem_win.h"
#else
#  include "channelsystem_linux.h"
#endif

namespace Rdp {

// The one place that decides how the channel reaches the system: Windows
// has the Remote Desktop Services calls, Linux the xrdp channel library.
std::shared_ptr<ChannelSystem> createChannelSystem()
{
#if defined(Q_OS_WIN)
    return std::make_shared<WinChannelSystem>();
#else
    return std::make_shared<XrdpChannelSystem>();
#endif
}

} // namespace Rdp

#include "firewallprobefactory.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "firewallprobe_win.h"
#else
#include "firewallprobe_linux.h"
#endif

std::unique_ptr<FirewallProbe> createFirewallProbe()
{
#ifdef Q_OS_WIN
    return std::make_unique<FirewallProbeWin>();
#else
    return std::make_unique<FirewallProbeLinux>(QDBusConnection::systemBus());
#endif
}

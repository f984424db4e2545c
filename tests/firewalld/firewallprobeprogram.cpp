// Helper of tst_firewalld: asks the firewall on the system bus as the user
// it runs as, the way the receiver's checklist does, and prints one line:
//   <kind> <opening> <zones that block, comma-separated, or -> <nolu service known: 0|1>
#include "firewallprobe_linux.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const FirewallState state = FirewallProbeLinux(QDBusConnection::systemBus()).probe();
    static const char *const Kinds[] = { "none", "firewalld", "ufw", "windows", "unanswered" };
    static const char *const Openings[] = { "open", "closed", "unknown" };
    const QByteArray zones = state.closedIn.isEmpty() ? QByteArray("-") : state.closedIn.join(QLatin1Char(',')).toUtf8();
    std::printf("%s %s %s %d\n", Kinds[state.kind], Openings[state.opening], zones.constData(),
                int(state.serviceInstalled));
    if (!state.detail.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(state.detail));
    return 0;
}

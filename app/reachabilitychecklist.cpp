#include "reachabilitychecklist.h"

#include <QDateTime>

namespace {

// Interface names of VPNs and of container and virtual machine bridges, as
// Linux, WireGuard, OpenVPN and the common mesh VPNs name them.
bool startsWithAny(const QString &name, std::initializer_list<const char *> prefixes)
{
    for (const char *prefix : prefixes) {
        if (name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString described(const ReachabilityChecklist::InterfaceAddress &address)
{
    return address.address.toString() + QStringLiteral(" (") + address.interfaceName + QLatin1Char(')');
}

} // namespace

QList<ReachabilityChecklist::InterfaceAddress> ReachabilityChecklist::systemAddresses()
{
    QList<InterfaceAddress> found;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!(interface.flags() & QNetworkInterface::IsUp))
            continue;
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            // Phones speak IPv4 to the receiver.
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            found.append({ interface.humanReadableName(), interface.type(),
                           bool(interface.flags() & QNetworkInterface::IsLoopBack), entry.ip() });
        }
    }
    return found;
}

ReachabilityChecklist::Reach ReachabilityChecklist::reachOf(const InterfaceAddress &address)
{
    if (address.loopback || address.type == QNetworkInterface::Loopback || address.address.isLoopback())
        return Reach::Loopback;
    if (address.address.isInSubnet(QHostAddress(QStringLiteral("169.254.0.0")), 16))
        return Reach::LinkLocal;
    if (address.type == QNetworkInterface::Ppp
        || startsWithAny(address.interfaceName, { "tun", "tap", "wg", "ppp", "utun", "ipsec", "vpn", "tailscale",
                                                  "zt", "nordlynx", "proton" }))
        return Reach::Tunnel;
    if (address.type == QNetworkInterface::Virtual
        || startsWithAny(address.interfaceName, { "docker", "veth", "virbr", "br-", "vmnet", "vboxnet", "lxc",
                                                  "lxd", "podman", "cni", "flannel" }))
        return Reach::Virtual;
    return Reach::Lan;
}

QString ReachabilityChecklist::portOwnerText(quint16 port, const PortOwner &owner)
{
    // One pass over the placeholders: a program's name may hold "%1" itself.
    return tr("%1 (process %2) uses UDP port %3; quit it and start Nolu again.")
        .arg(owner.program, QString::number(owner.processId), QString::number(port));
}

ReachabilityChecklist::Line ReachabilityChecklist::listeningLine(const Receiver::Listening &listening, quint16 port,
                                                                 const std::optional<PortOwner> &owner)
{
    switch (listening.state) {
    case Receiver::Listening::Bound:
        return { Line::Fine, tr("Nolu listens on UDP port %1.").arg(port) };
    case Receiver::Listening::Failed:
        if (owner) {
            return { Line::ActionNeeded, tr("Nolu cannot listen on UDP port %1: %2.").arg(port).arg(listening.error)
                                             + QLatin1Char(' ') + portOwnerText(port, *owner) };
        }
        return { Line::ActionNeeded,
                 tr("Nolu cannot listen on UDP port %1: %2. Another program probably uses the port; quit it "
                    "and start Nolu again.")
                     .arg(port)
                     .arg(listening.error) };
    case Receiver::Listening::Starting:
        break;
    }
    return { Line::Unknown, tr("Nolu is opening UDP port %1.").arg(port) };
}

ReachabilityChecklist::Line ReachabilityChecklist::networksLine(const QList<InterfaceAddress> &addresses)
{
    QStringList lan;
    QStringList unreachable;
    for (const InterfaceAddress &address : addresses) {
        switch (reachOf(address)) {
        case Reach::Lan:
            lan.append(described(address));
            break;
        case Reach::Loopback:
            break; // says nothing about the network
        case Reach::LinkLocal:
            unreachable.append(described(address) + QLatin1Char(' ') + tr("without an address from the network"));
            break;
        case Reach::Tunnel:
            unreachable.append(described(address) + QLatin1Char(' ') + tr("a VPN"));
            break;
        case Reach::Virtual:
            unreachable.append(described(address) + QLatin1Char(' ') + tr("containers or virtual machines"));
            break;
        }
    }
    const QString separator = QStringLiteral(", ");
    QString others;
    if (!unreachable.isEmpty())
        others = QLatin1Char(' ') + tr("Phones cannot reach: %1.").arg(unreachable.join(separator));
    if (lan.isEmpty()) {
        return { Line::ActionNeeded,
                 tr("This computer is on no local network. Connect it to the Wi-Fi or network the phone "
                    "uses.")
                     + others };
    }
    QString text = tr("Phones on the same network reach this computer at %1.").arg(lan.join(separator)) + others;
    // A VPN on this computer often sends the answers to the phones away.
    for (const InterfaceAddress &address : addresses) {
        if (reachOf(address) == Reach::Tunnel) {
            text += QLatin1Char(' ') + tr("If the phone is not heard, switch the VPN off (on the phone too).");
            break;
        }
    }
    return { Line::Fine, text };
}

QString ReachabilityChecklist::firewalldCommand(bool serviceInstalled, quint16 port)
{
    const QString opening = serviceInstalled ? QStringLiteral("--add-service=nolu")
                                             : QStringLiteral("--add-port=%1/udp").arg(port);
    return QStringLiteral("sudo firewall-cmd --permanent %1 && sudo firewall-cmd --reload").arg(opening);
}

QString ReachabilityChecklist::ufwCommand()
{
    return QStringLiteral("sudo ufw allow Nolu");
}

QString ReachabilityChecklist::windowsRuleCommand(quint16 port, const QString &program)
{
    return QStringLiteral("netsh advfirewall firewall add rule name=\"%1\" dir=in action=allow protocol=UDP "
                          "localport=%2 program=\"%3\" profile=private,domain")
        .arg(QLatin1String(WindowsRuleName))
        .arg(port)
        .arg(program);
}

ReachabilityChecklist::Line ReachabilityChecklist::firewallLine(const FirewallState &state, quint16 port,
                                                                const QString &program)
{
    switch (state.kind) {
    case FirewallState::NoneFound:
        return { Line::Fine, tr("Neither firewalld nor ufw runs. If another packet filter runs, let it allow "
                                "incoming UDP port %1.")
                                 .arg(port) };
    case FirewallState::Firewalld:
        if (state.opening == FirewallState::Open)
            return { Line::Fine, tr("firewalld allows UDP port %1.").arg(port) };
        if (state.opening == FirewallState::Unknown) {
            return { Line::Unknown, tr("firewalld runs; its rules can only be read by an administrator here. If the "
                                       "phone is not heard, open the port with: %1")
                                        .arg(firewalldCommand(state.serviceInstalled, port)) };
        }
        return { Line::ActionNeeded, tr("firewalld blocks UDP port %1 in the zone %2. Open it with: %3")
                                         .arg(port)
                                         .arg(state.closedIn.join(QStringLiteral(", ")),
                                              firewalldCommand(state.serviceInstalled, port)) };
    case FirewallState::Ufw:
        return { Line::Unknown, tr("ufw is switched on; its rules can only be read by an administrator. If the "
                                   "phone is not heard, open the port with: %1")
                                    .arg(ufwCommand()) };
    case FirewallState::WindowsFirewall:
        if (state.opening == FirewallState::Open)
            return { Line::Fine, tr("The Windows firewall lets phones reach Nolu.") };
        if (state.opening == FirewallState::Unknown) {
            return { Line::Unknown, tr("The Windows firewall is on, but its rules could not be read (%1). If the "
                                       "phone is not heard, check the rule \"%2\" in the Windows Defender Firewall "
                                       "settings under Inbound Rules.")
                                        .arg(state.detail, QLatin1String(WindowsRuleName)) };
        }
        if (state.closedIn.contains(QLatin1String("disabled")))
            return { Line::ActionNeeded, tr("The firewall rule \"%1\" is switched off. Switch it on in the Windows "
                                            "Defender Firewall settings under Inbound Rules.")
                                             .arg(QLatin1String(WindowsRuleName)) };
        return { Line::ActionNeeded, tr("The firewall rule \"%1\" is missing. Install Nolu again with the firewall "
                                        "option, or run as administrator: %2")
                                         .arg(QLatin1String(WindowsRuleName), windowsRuleCommand(port, program)) };
    case FirewallState::Unanswered:
        break;
    }
    QString text = tr("The firewall did not answer.");
    if (!state.detail.isEmpty())
        text += QLatin1Char(' ') + state.detail;
    return { Line::Unknown, text };
}

ReachabilityChecklist::Line ReachabilityChecklist::heardLine(const HeardStatistics &heard, qint64 now)
{
    if (heard.datagrams() == 0) {
        return { Line::ActionNeeded, tr("Nothing heard since Nolu started. Open the Nolu app on the phone; if "
                                        "the phone does not show this computer, the network or the firewall is "
                                        "in the way.") };
    }
    const QString senders = heard.moreSenders() ? tr("more than %1 addresses").arg(heard.senders())
                                                : tr("%n address(es)", nullptr, heard.senders());
    const qint64 seconds = qMax<qint64>(0, now - heard.lastHeardAt()) / 1000;
    QString text = tr("Heard %n datagram(s) since Nolu started", nullptr, int(qMin<quint64>(heard.datagrams(), INT_MAX)))
        + QLatin1Char(' ') + tr("from %1; the last from %2, %n s ago.", nullptr, int(qMin<qint64>(seconds, INT_MAX)))
                                 .arg(senders, QHostAddress(heard.lastSender()).toString());
    if (heard.unreadable() > 0) {
        text += QLatin1Char(' ')
            + tr("%n could not be read (the app may use a newer protocol: update Nolu).", nullptr,
                 int(qMin<quint64>(heard.unreadable(), INT_MAX)));
    }
    if (heard.addressRefused() > 0) {
        text += QLatin1Char(' ')
            + tr("%n refused: the phone's name came from two addresses at once.", nullptr,
                 int(qMin<quint64>(heard.addressRefused(), INT_MAX)));
    }
    return { Line::Fine, text };
}

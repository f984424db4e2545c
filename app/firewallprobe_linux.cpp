#include "firewallprobe_linux.h"

#include "receiver.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QVariantMap>

namespace {

const QString FirewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString FirewalldInterface = QStringLiteral("org.fedoraproject.FirewallD1");
const QString ZoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");
const QString SystemdService = QStringLiteral("org.freedesktop.systemd1");
const QString UfwUnit = QStringLiteral("ufw.service");
// firewalld's answer when polkit does not let the caller read. Debian's
// default policy lets anybody ask for zones and services but only
// administrators read the rules (org.fedoraproject.FirewallD1.config.info).
const QString NotAuthorized = QStringLiteral("org.fedoraproject.FirewallD1.NotAuthorizedException");

bool refused(const QDBusMessage &answer)
{
    return answer.type() == QDBusMessage::ErrorMessage && answer.errorName() == NotAuthorized;
}

} // namespace

FirewallProbeLinux::FirewallProbeLinux(const QDBusConnection &systemBus)
    : bus(systemBus)
{
}

FirewallState FirewallProbeLinux::probe()
{
    FirewallState state;
    if (!bus.isConnected()) {
        state.detail = bus.lastError().message();
        return state;
    }
    // Asked without starting it: a firewall that is not running filters nothing.
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    owner << QString::fromLatin1(FirewalldService);
    const QDBusMessage hasOwner = bus.call(owner, QDBus::Block, QuestionTimeoutMs);
    if (hasOwner.type() != QDBusMessage::ReplyMessage) {
        state.detail = hasOwner.errorMessage();
        return state;
    }
    if (hasOwner.arguments().value(0).toBool())
        return probeFirewalld();

    state.kind = ufwRuns() ? FirewallState::Ufw : FirewallState::NoneFound;
    state.opening = state.kind == FirewallState::Ufw ? FirewallState::Unknown : FirewallState::Open;
    return state;
}

FirewallState FirewallProbeLinux::probeFirewalld()
{
    FirewallState state;
    auto ask = [this](const QString &interface, const QString &method, const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(FirewalldService), FirewalldPath,
                                                           interface, method);
        call.setArguments(arguments);
        return bus.call(call, QDBus::Block, QuestionTimeoutMs);
    };

    // Runs, but does not tell this user its rules.
    auto rulesUnreadable = [&state] {
        state.kind = FirewallState::Firewalld;
        state.opening = FirewallState::Unknown;
        state.closedIn.clear();
        return state;
    };
    const QDBusMessage defaultZone = ask(FirewalldInterface, QStringLiteral("getDefaultZone"), {});
    if (refused(defaultZone))
        return rulesUnreadable();
    if (defaultZone.type() != QDBusMessage::ReplyMessage) {
        state.detail = defaultZone.errorMessage();
        return state;
    }
    // The default zone takes every interface and source no other zone
    // claims; the active ones take the rest.
    QStringList zones { defaultZone.arguments().value(0).toString() };
    const QDBusMessage active = ask(ZoneInterface, QStringLiteral("getActiveZones"), {});
    if (active.type() == QDBusMessage::ReplyMessage) {
        const QDBusArgument map = active.arguments().value(0).value<QDBusArgument>();
        map.beginMap();
        while (!map.atEnd()) {
            QString zone;
            map.beginMapEntry();
            map >> zone;
            QVariant bindings;
            map >> bindings; // the zone's interfaces and sources; not needed here
            map.endMapEntry();
            if (!zones.contains(zone))
                zones.append(zone);
        }
        map.endMap();
    }

    const QDBusMessage services = ask(FirewalldInterface, QStringLiteral("listServices"), {});
    state.serviceInstalled = services.type() == QDBusMessage::ReplyMessage
        && services.arguments().value(0).toStringList().contains(QString::fromLatin1(ServiceName));

    state.kind = FirewallState::Firewalld;
    for (const QString &zone : std::as_const(zones)) {
        bool open = false;
        if (state.serviceInstalled) {
            const QDBusMessage service = ask(ZoneInterface, QStringLiteral("queryService"),
                                             { zone, QString::fromLatin1(ServiceName) });
            if (refused(service))
                return rulesUnreadable();
            open = service.type() == QDBusMessage::ReplyMessage && service.arguments().value(0).toBool();
        }
        if (!open) {
            const QDBusMessage port = ask(ZoneInterface, QStringLiteral("queryPort"),
                                          { zone, QString::number(Receiver::DefaultPort), QStringLiteral("udp") });
            if (refused(port))
                return rulesUnreadable();
            if (port.type() != QDBusMessage::ReplyMessage) {
                state.detail = port.errorMessage();
                state.kind = FirewallState::Unanswered;
                return state;
            }
            open = port.arguments().value(0).toBool();
        }
        if (!open) {
            // A zone that accepts everything needs no rule.
            const QDBusMessage settings = ask(ZoneInterface, QStringLiteral("getZoneSettings2"), { zone });
            if (settings.type() == QDBusMessage::ReplyMessage) {
                QVariantMap values;
                settings.arguments().value(0).value<QDBusArgument>() >> values;
                open = values.value(QStringLiteral("target")).toString() == QLatin1String("ACCEPT");
            }
        }
        if (!open)
            state.closedIn.append(zone);
    }
    state.opening = state.closedIn.isEmpty() ? FirewallState::Open : FirewallState::Closed;
    return state;
}

// ufw's unit is a one-shot that stays "active" while ufw is switched on;
// its rules are readable by root only.
bool FirewallProbeLinux::ufwRuns()
{
    QDBusMessage getUnit = QDBusMessage::createMethodCall(SystemdService, QStringLiteral("/org/freedesktop/systemd1"),
                                                          QStringLiteral("org.freedesktop.systemd1.Manager"),
                                                          QStringLiteral("GetUnit"));
    getUnit << UfwUnit;
    const QDBusMessage unit = bus.call(getUnit, QDBus::Block, QuestionTimeoutMs);
    if (unit.type() != QDBusMessage::ReplyMessage)
        return false; // no systemd, or the unit is not loaded
    const QString path = unit.arguments().value(0).value<QDBusObjectPath>().path();
    QDBusMessage get = QDBusMessage::createMethodCall(SystemdService, path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.systemd1.Unit") << QStringLiteral("ActiveState");
    const QDBusMessage activeState = bus.call(get, QDBus::Block, QuestionTimeoutMs);
    return activeState.type() == QDBusMessage::ReplyMessage
        && activeState.arguments().value(0).value<QDBusVariant>().variant().toString() == QLatin1String("active");
}

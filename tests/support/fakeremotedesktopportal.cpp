#include "fakeremotedesktopportal.h"

#include <QRegularExpression>

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");

// The path a request or session of this sender gets from its token.
QString objectPath(const QString &kind, const QString &sender, const QString &token)
{
    QString name = sender.mid(1);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, name, token);
}

} // namespace

FakeRemoteDesktopPortal::FakeRemoteDesktopPortal()
    : connectionName(QStringLiteral("fake-portal-%1").arg(quintptr(this), 0, 16))
    , bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
{
}

FakeRemoteDesktopPortal::~FakeRemoteDesktopPortal()
{
    vanish();
}

bool FakeRemoteDesktopPortal::publish()
{
    return bus.isConnected()
        && bus.registerObject(Path, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
        && bus.registerService(Service);
}

void FakeRemoteDesktopPortal::vanish()
{
    if (!bus.isConnected())
        return;
    // The objects leave first, while the connection still runs: session
    // objects live below the portal's path.
    bus.unregisterObject(Path, QDBusConnection::UnregisterTree);
    bus.unregisterService(Service);
    QDBusConnection::disconnectFromBus(connectionName);
    bus = QDBusConnection(connectionName);
}

void FakeRemoteDesktopPortal::closeSession()
{
    if (sessionPath.isEmpty())
        return;
    QDBusMessage closed = QDBusMessage::createSignal(sessionPath, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Closed"));
    closed << QVariantMap();
    bus.send(closed);
    bus.unregisterObject(sessionPath);
    sessionPath.clear();
    started = false;
}

QStringList FakeRemoteDesktopPortal::notifications() const
{
    return log.filter(QRegularExpression(QStringLiteral("^Notify")));
}

QDBusObjectPath FakeRemoteDesktopPortal::CreateSession(const QVariantMap &options, const QDBusMessage &message)
{
    log << QStringLiteral("CreateSession");
    if (!sessionPath.isEmpty())
        bus.unregisterObject(sessionPath);
    sessionPath = objectPath(QStringLiteral("session"), message.service(),
                             options.value(QStringLiteral("session_handle_token")).toString());
    bus.registerObject(sessionPath, new FakePortalSession(this), QDBusConnection::ExportAllSlots);
    started = false;
    return respond(message, options, 0, { { QStringLiteral("session_handle"), sessionPath } });
}

QDBusObjectPath FakeRemoteDesktopPortal::SelectDevices(const QDBusObjectPath &session, const QVariantMap &options,
                                                       const QDBusMessage &message)
{
    const QString token = options.value(QStringLiteral("restore_token")).toString();
    log << QStringLiteral("SelectDevices types=%1 persist=%2 token=%3")
               .arg(options.value(QStringLiteral("types")).toUInt())
               .arg(options.value(QStringLiteral("persist_mode")).toUInt())
               .arg(token);
    const bool refused = session.path() != sessionPath || (!token.isEmpty() && token == refusedToken);
    return respond(message, options, refused ? 2 : 0, {});
}

QDBusObjectPath FakeRemoteDesktopPortal::Start(const QDBusObjectPath &session, const QString &, const QVariantMap &options,
                                               const QDBusMessage &message)
{
    log << QStringLiteral("Start");
    if (session.path() != sessionPath)
        return respond(message, options, 2, {});
    if (startResponse != 0)
        return respond(message, options, startResponse, {});
    started = true;
    return respond(message, options, 0,
                   { { QStringLiteral("devices"), deviceTypes },
                     { QStringLiteral("restore_token"), QStringLiteral("grant-%1").arg(++grants) } });
}

// Answers as a real portal may: the Response signal goes out before the
// call's own reply, so only a caller that subscribed first hears it.
QDBusObjectPath FakeRemoteDesktopPortal::respond(const QDBusMessage &message, const QVariantMap &options,
                                                 uint response, const QVariantMap &results)
{
    const QString path = objectPath(QStringLiteral("request"), message.service(),
                                    options.value(QStringLiteral("handle_token")).toString());
    QDBusMessage answer = QDBusMessage::createTargetedSignal(message.service(), path,
                                                             QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
    answer << response << results;
    bus.send(answer);
    return QDBusObjectPath(path);
}

void FakeRemoteDesktopPortal::notified(const QDBusObjectPath &session, const QVariantMap &options, const QString &line)
{
    // Calls outside the running session, or with options nobody defined,
    // show up as what they are.
    if (!started || session.path() != sessionPath)
        log << QStringLiteral("outside the session: ") + line;
    else if (!options.isEmpty())
        log << QStringLiteral("with options: ") + line;
    else
        log << line;
}

void FakeRemoteDesktopPortal::NotifyPointerMotion(const QDBusObjectPath &session, const QVariantMap &options,
                                                  double dx, double dy)
{
    notified(session, options, QStringLiteral("NotifyPointerMotion %1 %2").arg(dx).arg(dy));
}

void FakeRemoteDesktopPortal::NotifyPointerButton(const QDBusObjectPath &session, const QVariantMap &options,
                                                  int button, uint state)
{
    notified(session, options, QStringLiteral("NotifyPointerButton %1 %2").arg(button).arg(state));
}

void FakeRemoteDesktopPortal::NotifyPointerAxisDiscrete(const QDBusObjectPath &session, const QVariantMap &options,
                                                        uint axis, int steps)
{
    notified(session, options, QStringLiteral("NotifyPointerAxisDiscrete %1 %2").arg(axis).arg(steps));
}

void FakeRemoteDesktopPortal::NotifyKeyboardKeycode(const QDBusObjectPath &session, const QVariantMap &options,
                                                    int keycode, uint state)
{
    notified(session, options, QStringLiteral("NotifyKeyboardKeycode %1 %2").arg(keycode).arg(state));
}

void FakeRemoteDesktopPortal::NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &options,
                                                   int keysym, uint state)
{
    notified(session, options, QStringLiteral("NotifyKeyboardKeysym 0x%1 %2").arg(keysym, 0, 16).arg(state));
}

void FakeRemoteDesktopPortal::closeCalled()
{
    log << QStringLiteral("Close");
    sessionPath.clear();
    started = false;
}

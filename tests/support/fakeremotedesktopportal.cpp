#include "fakeremotedesktopportal.h"

#include <QRegularExpression>
#include <QTimer>

#include <unistd.h>

namespace {

const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint ResponseCancelled = 1;

// The path a request or session of this sender gets from its token.
QString objectPath(const QString &kind, const QString &sender, const QString &token)
{
    QString name = sender.mid(1);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, name, token);
}

} // namespace

const QString FakeRemoteDesktopPortal::BackEndName = QStringLiteral("org.freedesktop.impl.portal.desktop.fake");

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
        && bus.registerService(Service) && bus.registerService(BackEndName);
}

void FakeRemoteDesktopPortal::stopBackEnd()
{
    bus.unregisterService(BackEndName);
}

void FakeRemoteDesktopPortal::startBackEnd()
{
    bus.registerService(BackEndName);
}

void FakeRemoteDesktopPortal::vanish()
{
    if (!bus.isConnected())
        return;
    // The objects leave first, while the connection still runs: session
    // objects live below the portal's path.
    bus.unregisterObject(Path, QDBusConnection::UnregisterTree);
    bus.unregisterService(Service);
    bus.unregisterService(BackEndName);
    QDBusConnection::disconnectFromBus(connectionName);
    bus = QDBusConnection(connectionName);
    unhandled.clear();
    pendingStart = QDBusMessage();
}

void FakeRemoteDesktopPortal::closeSession()
{
    if (!sessionPath.isEmpty())
        endSession();
}

void FakeRemoteDesktopPortal::endSession()
{
    QDBusMessage closed = QDBusMessage::createSignal(sessionPath, SessionInterface, QStringLiteral("Closed"));
    closed << QVariantMap();
    bus.send(closed);
    bus.unregisterObject(sessionPath);
    sessionPath.clear();
    started = false;
    inputConnected = false;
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
    restoring.clear();
    return respond(message, options, 0, { { QStringLiteral("session_handle"), sessionPath } });
}

// Version 1 knows nothing of persist_mode and restore_token, and ignores
// them without a word, as the real one does.
QDBusObjectPath FakeRemoteDesktopPortal::SelectDevices(const QDBusObjectPath &session, const QVariantMap &options,
                                                       const QDBusMessage &message)
{
    const QString token = options.value(QStringLiteral("restore_token")).toString();
    log << QStringLiteral("SelectDevices types=%1 persist=%2 token=%3")
               .arg(options.value(QStringLiteral("types")).toUInt())
               .arg(options.value(QStringLiteral("persist_mode")).toUInt())
               .arg(token);
    const bool refused = session.path() != sessionPath || (!token.isEmpty() && token == refusedToken);
    if (!refused && interfaceVersion >= 2 && grants.contains(token))
        restoring = token;
    return respond(message, options, refused ? 2 : 0, {});
}

QDBusObjectPath FakeRemoteDesktopPortal::Start(const QDBusObjectPath &session, const QString &, const QVariantMap &options,
                                               const QDBusMessage &message)
{
    log << QStringLiteral("Start");
    if (session.path() != sessionPath)
        return respond(message, options, 2, {});
    if (!restoring.isEmpty()) {
        // A kept grant comes back without the dialog, and keeps its token.
        started = true;
        return respond(message, options, 0,
                       { { QStringLiteral("devices"), deviceTypes }, { QStringLiteral("restore_token"), restoring } });
    }
    pendingStart = message;
    pendingStartPath = objectPath(QStringLiteral("request"), message.service(),
                                  options.value(QStringLiteral("handle_token")).toString());
    return QDBusObjectPath(pendingStartPath);
}

void FakeRemoteDesktopPortal::answerDialog(uint response)
{
    if (!dialogOpen())
        return;
    const QDBusMessage start = pendingStart;
    pendingStart = QDBusMessage();
    if (sessionPath.isEmpty()) {
        respond(start, pendingStartPath, 2, {});
        return;
    }
    if (response != 0) {
        respond(start, pendingStartPath, response, {});
        if (response == ResponseCancelled)
            endSession();
        return;
    }
    started = true;
    QVariantMap results { { QStringLiteral("devices"), deviceTypes } };
    if (interfaceVersion >= 2) {
        grants << QStringLiteral("grant-%1").arg(grants.size() + 1);
        results.insert(QStringLiteral("restore_token"), grants.last());
    }
    respond(start, pendingStartPath, 0, results);
}

// Answers as a real portal may: the Response signal goes out before the
// call's own reply, so only a caller that subscribed first hears it.
QDBusObjectPath FakeRemoteDesktopPortal::respond(const QDBusMessage &message, const QVariantMap &options,
                                                 uint response, const QVariantMap &results)
{
    const QString path = objectPath(QStringLiteral("request"), message.service(),
                                    options.value(QStringLiteral("handle_token")).toString());
    respond(message, path, response, results);
    return QDBusObjectPath(path);
}

void FakeRemoteDesktopPortal::respond(const QDBusMessage &message, const QString &requestPath, uint response,
                                      const QVariantMap &results)
{
    QDBusMessage answer = QDBusMessage::createTargetedSignal(message.service(), requestPath,
                                                             QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
    answer << response << results;
    bus.send(answer);
}

void FakeRemoteDesktopPortal::notified(const QDBusObjectPath &session, const QVariantMap &options, const QString &line,
                                       const QDBusMessage &message)
{
    // Calls outside the running session, or with options nobody defined,
    // show up as what they are.
    Notification call { line, message };
    if (inputConnected) {
        log << QStringLiteral("refused: ") + line;
        message.setDelayedReply(true);
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                          QStringLiteral("Session uses the input server")));
        return;
    }
    if (!started || session.path() != sessionPath)
        call.line = QStringLiteral("outside the session: ") + line;
    else if (!options.isEmpty())
        call.line = QStringLiteral("with options: ") + line;
    message.setDelayedReply(true);
    if (unhandled.isEmpty())
        QTimer::singleShot(0, this, &FakeRemoteDesktopPortal::handleNotifications);
    unhandled << call;
}

// The calls that arrived since the last turn race each other, as they do on
// the real portal's threads.
void FakeRemoteDesktopPortal::handleNotifications()
{
    while (!unhandled.isEmpty()) {
        const Notification call = unhandled.takeAt(int(random.bounded(quint32(unhandled.size()))));
        log << call.line;
        bus.send(call.message.createReply());
    }
    Q_EMIT handled();
}

QDBusUnixFileDescriptor FakeRemoteDesktopPortal::ConnectToEIS(const QDBusObjectPath &session, const QVariantMap &,
                                                               const QDBusMessage &message)
{
    log << QStringLiteral("ConnectToEIS");
    if (interfaceVersion < 2) {
        message.setDelayedReply(true);
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                          QStringLiteral("No such method ConnectToEIS")));
        return {};
    }
    const int socket = inputServer && started && !inputConnected && session.path() == sessionPath ? inputServer() : -1;
    if (socket < 0) {
        message.setDelayedReply(true);
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                          QStringLiteral("Failed to connect to the input server")));
        return {};
    }
    inputConnected = true;
    QDBusUnixFileDescriptor handed(socket); // a copy of its own
    ::close(socket);
    return handed;
}

void FakeRemoteDesktopPortal::NotifyPointerMotion(const QDBusObjectPath &session, const QVariantMap &options,
                                                  double dx, double dy, const QDBusMessage &message)
{
    notified(session, options, QStringLiteral("NotifyPointerMotion %1 %2").arg(dx).arg(dy), message);
}

void FakeRemoteDesktopPortal::NotifyPointerButton(const QDBusObjectPath &session, const QVariantMap &options,
                                                  int button, uint state, const QDBusMessage &message)
{
    notified(session, options, QStringLiteral("NotifyPointerButton %1 %2").arg(button).arg(state), message);
}

void FakeRemoteDesktopPortal::NotifyPointerAxis(const QDBusObjectPath &session, const QVariantMap &options,
                                                double dx, double dy, const QDBusMessage &message)
{
    notified(session, options, QStringLiteral("NotifyPointerAxis %1 %2").arg(dx).arg(dy), message);
}

void FakeRemoteDesktopPortal::NotifyPointerAxisDiscrete(const QDBusObjectPath &session, const QVariantMap &options,
                                                        uint axis, int steps, const QDBusMessage &message)
{
    notified(session, options, QStringLiteral("NotifyPointerAxisDiscrete %1 %2").arg(axis).arg(steps), message);
}

void FakeRemoteDesktopPortal::NotifyKeyboardKeycode(const QDBusObjectPath &session, const QVariantMap &options,
                                                    int keycode, uint state, const QDBusMessage &message)
{
    notified(session, options, QStringLiteral("NotifyKeyboardKeycode %1 %2").arg(keycode).arg(state), message);
}

void FakeRemoteDesktopPortal::NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &options,
                                                   int keysym, uint state, const QDBusMessage &message)
{
    notified(session, options, QStringLiteral("NotifyKeyboardKeysym 0x%1 %2").arg(keysym, 0, 16).arg(state), message);
}

void FakeRemoteDesktopPortal::closeCalled()
{
    log << QStringLiteral("Close");
    bus.unregisterObject(sessionPath);
    sessionPath.clear();
    started = false;
    inputConnected = false;
    pendingStart = QDBusMessage();
}

#include "remotedesktopsession_linux.h"

#include "eilibrary_linux.h"
#include "monotonicclock.h"
#include "portalbackends_linux.h"
#include "remotedesktopportal_linux.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPortalSession, "nolu.input.portal")

namespace {

// Answers in a request's Response signal.
constexpr uint ResponseSuccess = 0;
constexpr uint ResponseCancelled = 1; // the user said no
constexpr uint ResponseOther = 2;     // the portal ended the request itself

constexpr uint DeviceKeyboard = 1;
constexpr uint DevicePointer = 2;
// The grant outlives the session and this program, until the user revokes it.
constexpr uint PersistUntilRevoked = 2;
// The first version of the interface that keeps grants: version 1 ignores
// persist_mode and restore_token without a word, and hands out no token.
constexpr uint RestoreTokenVersion = 2;
// The first version that hands out a socket to the compositor's input server.
constexpr uint InputServerVersion = 2;

// milliseconds; nobody reads the approval dialog and answers it sooner. A
// refusal that comes faster is the portal's own: a back end that starts
// along with the session (at login) refuses at once while it has no screen
// yet, and grants the same request a second later.
constexpr qint64 PersonAnswerMs = 1000;
// How often such a refusal is asked again, and after how long: doubling, so
// a back end that refuses at once for good costs five tries in 7.5 s, and
// then its refusal stands.
constexpr int MaxQuickRefusals = 4;
constexpr int FirstAskAgainMs = 500; // milliseconds

const char *responseMeaning(uint response)
{
    switch (response) {
    case ResponseCancelled:
        return "cancelled";
    case ResponseOther:
        return "ended by the portal";
    default:
        return "unknown answer";
    }
}

const QString RequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString SessionInterface = QStringLiteral("org.freedesktop.portal.Session");

// The session handle comes as a string or, from some portals, as an object path.
QString pathValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

const QString RemoteDesktopSession::RestoreTokenKey = QStringLiteral("remoteDesktopRestoreToken");

RemoteDesktopSession::RemoteDesktopSession(const QDBusConnection &connection,
                                           std::shared_ptr<const MonotonicClock> elapsedClock, QObject *parent)
    : QObject(parent)
    , bus(connection)
    , clock(std::move(elapsedClock))
    , askAgainTimer(clock->createTimer(ClockTimer::SingleShot))
{
    connect(askAgainTimer.get(), &ClockTimer::timeout, this, &RemoteDesktopSession::createSession);
}

RemoteDesktopSession::~RemoteDesktopSession()
{
    if (inputSocket >= 0)
        ::close(inputSocket);
    unsubscribe();
    if (state == Input::Availability::Ready || state == Input::Availability::Waiting)
        closeSession();
}

void RemoteDesktopSession::start()
{
    if (!bus.isConnected()) {
        qCWarning(lcPortalSession, "There is no D-Bus session bus to reach the desktop portal.");
        finish(Input::Availability::Unsupported);
        return;
    }
    // A portal that goes away takes every session with it, and sends no
    // Closed signal on the way out; nor does it when its back end dies.
    portalWatcher = new QDBusServiceWatcher(Portal::Service, bus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(portalWatcher, &QDBusServiceWatcher::serviceUnregistered, this, &RemoteDesktopSession::onServiceUnregistered);

    QDBusMessage get = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    get << Portal::RemoteDesktopInterface;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &RemoteDesktopSession::onProperties);
}

void RemoteDesktopSession::onProperties(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QVariantMap> reply = *call;
    const QVariantMap properties = reply.isError() ? QVariantMap() : reply.value();
    const uint types = properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt();
    interfaceVersion = properties.value(QStringLiteral("version")).toUInt();
    if ((types & (DeviceKeyboard | DevicePointer)) != (DeviceKeyboard | DevicePointer)) {
        qCWarning(lcPortalSession, "The desktop portal offers no remote keyboard and pointer%s%s",
                  reply.isError() ? ": " : ".", qPrintable(reply.error().message()));
        finish(Input::Availability::Unsupported);
        return;
    }
    createSession();
}

void RemoteDesktopSession::createSession()
{
    QVariantMap options;
    options.insert(QStringLiteral("session_handle_token"),
                   QStringLiteral("nolu_%1_%2").arg(quintptr(this), 0, 16).arg(++tokens));
    request(Step::CreateSession, QStringLiteral("CreateSession"), {}, options);
}

void RemoteDesktopSession::selectDevices()
{
    QVariantMap options;
    options.insert(QStringLiteral("types"), DeviceKeyboard | DevicePointer);
    usedToken.clear();
    if (keepsGrants()) {
        options.insert(QStringLiteral("persist_mode"), PersistUntilRevoked);
        if (!retried)
            usedToken = QSettings().value(RestoreTokenKey).toString();
        if (!usedToken.isEmpty())
            options.insert(QStringLiteral("restore_token"), usedToken);
    }
    request(Step::SelectDevices, QStringLiteral("SelectDevices"),
            { QVariant::fromValue(QDBusObjectPath(sessionHandle)) }, options);
}

void RemoteDesktopSession::startSession()
{
    // No parent window: the approval dialog stands on its own, as the
    // program may well be hidden in the tray.
    request(Step::Start, QStringLiteral("Start"),
            { QVariant::fromValue(QDBusObjectPath(sessionHandle)), QString() }, {});
}

// The answer comes as a Response signal on a request object whose path
// follows from the handle token. Subscribing before the call means the
// answer cannot slip past, however fast the portal is.
void RemoteDesktopSession::request(Step next, const QString &method, const QList<QVariant> &arguments,
                                   QVariantMap options)
{
    const QString token = QStringLiteral("nolu_%1_%2").arg(quintptr(this), 0, 16).arg(++tokens);
    options.insert(QStringLiteral("handle_token"), token);
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    unsubscribe();
    subscribe(path);
    step = next;
    askedAt = clock->elapsedMs();

    QDBusMessage call = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                       Portal::RemoteDesktopInterface, method);
    QList<QVariant> all = arguments;
    all.append(options);
    call.setArguments(all);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *sent) {
        onRequestSent(sent, path);
    });
}

void RemoteDesktopSession::onRequestSent(QDBusPendingCallWatcher *call, const QString &expectedPath)
{
    call->deleteLater();
    if (expectedPath != requestPath)
        return; // a request that has been given up since
    const QDBusPendingReply<QDBusObjectPath> reply = *call;
    if (reply.isError()) {
        qCWarning(lcPortalSession, "The desktop portal turned down the remote desktop request: %s",
                  qPrintable(reply.error().message()));
        onRequestResponse(ResponseOther, {});
        return;
    }
    // Portals older than handle tokens choose the path themselves.
    if (reply.value().path() != requestPath) {
        unsubscribe();
        subscribe(reply.value().path());
    }
}

void RemoteDesktopSession::subscribe(const QString &path)
{
    requestPath = path;
    bus.connect(Portal::Service, requestPath, RequestInterface, QStringLiteral("Response"), this,
                SLOT(onRequestResponse(uint,QVariantMap)));
}

void RemoteDesktopSession::unsubscribe()
{
    if (requestPath.isEmpty())
        return;
    bus.disconnect(Portal::Service, requestPath, RequestInterface, QStringLiteral("Response"), this,
                   SLOT(onRequestResponse(uint,QVariantMap)));
    requestPath.clear();
}

void RemoteDesktopSession::onRequestResponse(uint response, const QVariantMap &results)
{
    const Step answered = step;
    step = Step::None;
    unsubscribe();

    if (answered == Step::CreateSession) {
        if (response != ResponseSuccess) {
            if (askAgainAfterQuickRefusal(response))
                return;
            qCWarning(lcPortalSession, "The desktop portal refused a remote desktop session: answer %u (%s).",
                      response, responseMeaning(response));
            finish(response == ResponseCancelled ? Input::Availability::Declined : Input::Availability::Unsupported);
            return;
        }
        sessionHandle = pathValue(results.value(QStringLiteral("session_handle")));
        if (sessionHandle.isEmpty()) {
            finish(Input::Availability::Unsupported);
            return;
        }
        bus.connect(Portal::Service, sessionHandle, SessionInterface, QStringLiteral("Closed"), this,
                    SLOT(onSessionClosed()));
        selectDevices();
        return;
    }
    if (answered != Step::SelectDevices && answered != Step::Start)
        return;

    if (response == ResponseSuccess && answered == Step::SelectDevices) {
        startSession();
        return;
    }
    const uint devices = results.value(QStringLiteral("devices")).toUInt();
    if (response == ResponseSuccess && (devices & (DeviceKeyboard | DevicePointer))) {
        // A token works once: the new one replaces it, and none means the
        // grant ends with this session. A portal without tokens leaves the
        // stored one alone, for a newer portal after an upgrade.
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        if (!keepsGrants())
            qCInfo(lcPortalSession, "This desktop portal (remote desktop version %u) keeps no grant; "
                                    "it will ask again at the next start.", interfaceVersion);
        else if (token.isEmpty())
            QSettings().remove(RestoreTokenKey);
        else
            QSettings().setValue(RestoreTokenKey, token);
        watchBackEnds();
        if (interfaceVersion >= InputServerVersion && EiLibrary::load()) {
            connectToInputServer();
            return;
        }
        finish(Input::Availability::Ready);
        return;
    }

    // A token that no longer brings the grant back is dropped, so that the
    // next start asks afresh; one the portal refused is retried without
    // straight away, once. A user who says no is not asked again.
    closeSession();
    if (!usedToken.isEmpty()) {
        QSettings().remove(RestoreTokenKey);
        if (response == ResponseOther && !retried) {
            qCInfo(lcPortalSession, "The stored remote desktop grant was refused; asking the user again.");
            retried = true;
            createSession();
            return;
        }
    }
    if (askAgainAfterQuickRefusal(response))
        return;
    if (answeredQuickly())
        qCWarning(lcPortalSession, "The desktop portal refused remote control %d times, each at once: answer %u "
                                   "(%s). Input stays off.", quickRefusals + 1, response, responseMeaning(response));
    else
        qCInfo(lcPortalSession, "Remote control was not allowed: answer %u (%s). Input stays off.", response,
               responseMeaning(response));
    finish(Input::Availability::Declined);
}

bool RemoteDesktopSession::answeredQuickly() const
{
    return clock->elapsedMs() - askedAt < PersonAnswerMs;
}

// Called with the session closed. True when the refusal came too soon to be
// the user's and a new session will be asked for after a wait; the portal's
// answer is logged each time, and the number of tries is bounded.
bool RemoteDesktopSession::askAgainAfterQuickRefusal(uint response)
{
    if (!answeredQuickly() || quickRefusals >= MaxQuickRefusals)
        return false;
    const qint64 took = clock->elapsedMs() - askedAt;
    const int wait = FirstAskAgainMs << quickRefusals;
    ++quickRefusals;
    qCInfo(lcPortalSession, "The desktop portal refused remote control after %lld ms, sooner than anyone answers: "
                            "answer %u (%s). Asking again in %d ms.", took, response, responseMeaning(response), wait);
    askAgainTimer->start(wait);
    return true;
}

// The portal answers at once with the socket; nothing asks the user.
void RemoteDesktopSession::connectToInputServer()
{
    QDBusMessage call = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                       Portal::RemoteDesktopInterface,
                                                       QStringLiteral("ConnectToEIS"));
    call.setArguments({ QVariant::fromValue(QDBusObjectPath(sessionHandle)), QVariantMap() });
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &RemoteDesktopSession::onInputServerAnswered);
}

void RemoteDesktopSession::onInputServerAnswered(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    if (sessionHandle.isEmpty())
        return; // ended meanwhile
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    if (reply.isError() || !reply.value().isValid()) {
        qCInfo(lcPortalSession, "The desktop portal gave no input connection (%s); input goes through its calls.",
               qPrintable(reply.error().message()));
    } else {
        // The reply's descriptor closes with it.
        inputSocket = fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    }
    finish(Input::Availability::Ready);
}

int RemoteDesktopSession::takeInputSocket()
{
    const int socket = inputSocket;
    inputSocket = -1;
    return socket;
}

void RemoteDesktopSession::endLostInput()
{
    if (state != Input::Availability::Ready)
        return;
    qCWarning(lcPortalSession, "The compositor ended the input connection; input is off.");
    closeSession();
    finish(Input::Availability::Ended);
}

void RemoteDesktopSession::onSessionClosed()
{
    // A Closed already on its way when the session was given up belongs to
    // it, not to the one asked for next.
    if (sessionHandle.isEmpty())
        return;
    forgetSession();
    if (state == Input::Availability::Ready || state == Input::Availability::Waiting)
        finish(Input::Availability::Ended);
}

// The back ends that can run the session and are running now; the portal
// started the one it uses before it answered.
void RemoteDesktopSession::watchBackEnds()
{
    for (const QString &name : PortalBackEnds::remoteDesktopNames()) {
        portalWatcher->addWatchedService(name);
        QDBusMessage hasOwner = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        hasOwner << name;
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(hasOwner), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<bool> reply = *call;
            if (reply.isError() || !reply.value())
                portalWatcher->removeWatchedService(name);
        });
    }
}

void RemoteDesktopSession::onServiceUnregistered(const QString &name)
{
    if (state != Input::Availability::Ready && state != Input::Availability::Waiting)
        return;
    if (name == Portal::Service) {
        qCWarning(lcPortalSession, "The desktop portal has gone away; input is off.");
        // Nothing is left to close, and a Close call could start a new portal.
        forgetSession();
    } else {
        qCWarning(lcPortalSession, "The desktop portal's back end %s has gone away; input is off.", qPrintable(name));
        // The portal lives on, holding a session that can no longer work.
        closeSession();
    }
    finish(Input::Availability::Ended);
}

void RemoteDesktopSession::closeSession()
{
    if (sessionHandle.isEmpty())
        return;
    QDBusMessage close = QDBusMessage::createMethodCall(Portal::Service, sessionHandle, SessionInterface,
                                                        QStringLiteral("Close"));
    close.setAutoStartService(false);
    bus.send(close);
    forgetSession();
}

void RemoteDesktopSession::forgetSession()
{
    if (sessionHandle.isEmpty())
        return;
    bus.disconnect(Portal::Service, sessionHandle, SessionInterface, QStringLiteral("Closed"), this,
                   SLOT(onSessionClosed()));
    sessionHandle.clear();
}

void RemoteDesktopSession::finish(Input::Availability result)
{
    askAgainTimer->stop();
    if (result != Input::Availability::Ready && inputSocket >= 0) {
        ::close(inputSocket);
        inputSocket = -1;
    }
    step = Step::None;
    unsubscribe();
    state = result;
    Q_EMIT availabilityChanged();
}

bool RemoteDesktopSession::keepsGrants() const
{
    return interfaceVersion >= RestoreTokenVersion;
}

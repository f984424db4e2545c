#ifndef NOLU_TEST_FAKEREMOTEDESKTOPPORTAL_H
#define NOLU_TEST_FAKEREMOTEDESKTOPPORTAL_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <utility>

// The desktop portal's remote desktop interface as a test's own D-Bus
// service, on a connection of its own so that the code under test reaches
// it through the bus. It behaves as the real portal does where that matters:
// - interface version 1 by default, and device types 7 (keyboard, pointer,
//   touchscreen);
// - restore tokens only from version 2 on; there a token it handed out
//   brings the grant back without the dialog, and comes back unchanged;
// - Start answers only once the dialog is answered (answerDialog());
// - after a Cancel the session sends Closed and its object goes;
// - notify calls are handled on threads of their own, so calls that arrive
//   together are handled in no particular order; each is answered once
//   handled.
// - from version 2 on, ConnectToEIS hands out a socket to an input server
//   (inputServer), once per session and only once started; after it the
//   notify calls are refused;
// It says what it was asked, one line per call as handled: "CreateSession",
// "SelectDevices types=3 persist=2 token=...", "Start", "Close", and the
// notify calls with their values, e.g. "NotifyPointerButton 272 1" (keysyms
// in hex).
class FakeRemoteDesktopPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes MEMBER deviceTypes)
    Q_PROPERTY(uint version READ version)

public:
    FakeRemoteDesktopPortal();
    ~FakeRemoteDesktopPortal() override;

    // The name of its back end on the bus, as a .portal file would give it.
    static const QString BackEndName;

    // Takes the portal's name, and its back end's, on the session bus.
    bool publish();
    // The back end dies, and the portal says nothing of it, as the real one.
    void stopBackEnd();
    // It comes back, as one that is started again.
    void startBackEnd();
    // Leaves the bus at once, as a portal that crashes.
    void vanish();
    // The desktop ends the running session, as when the user revokes it.
    void closeSession();

    QStringList calls() const { return log; }
    // The calls so far, forgotten here; for a long run.
    QStringList takeCalls() { return std::exchange(log, {}); }
    QStringList notifications() const; // the notify lines only

    // Whether the approval dialog is up, waiting for the user.
    bool dialogOpen() const { return !pendingStart.service().isEmpty(); }
    // The user answers the dialog: 0 granted, 1 cancelled, 2 failed.
    void answerDialog(uint response);
    // Notify calls received and not yet handled.
    int unhandledCalls() const { return unhandled.size(); }

    // How the portal answers; set them before the code under test asks.
    uint interfaceVersion = 1;
    uint deviceTypes = 7;          // keyboard | pointer | touchscreen
    QString refusedToken;          // SelectDevices with this restore token fails (2)
    // A new client socket of the input server, which the portal hands on
    // and closes; none (or -1) makes ConnectToEIS fail.
    std::function<int()> inputServer;

    uint version() const { return interfaceVersion; }

Q_SIGNALS:
    // Notify calls have been handled and answered.
    void handled();

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message);
    QDBusObjectPath SelectDevices(const QDBusObjectPath &session, const QVariantMap &options,
                                  const QDBusMessage &message);
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &parentWindow, const QVariantMap &options,
                          const QDBusMessage &message);
    QDBusUnixFileDescriptor ConnectToEIS(const QDBusObjectPath &session, const QVariantMap &options,
                                         const QDBusMessage &message);
    void NotifyPointerMotion(const QDBusObjectPath &session, const QVariantMap &options, double dx, double dy,
                             const QDBusMessage &message);
    void NotifyPointerButton(const QDBusObjectPath &session, const QVariantMap &options, int button, uint state,
                             const QDBusMessage &message);
    void NotifyPointerAxis(const QDBusObjectPath &session, const QVariantMap &options, double dx, double dy,
                           const QDBusMessage &message);
    void NotifyPointerAxisDiscrete(const QDBusObjectPath &session, const QVariantMap &options, uint axis, int steps,
                                   const QDBusMessage &message);
    void NotifyKeyboardKeycode(const QDBusObjectPath &session, const QVariantMap &options, int keycode, uint state,
                               const QDBusMessage &message);
    void NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &options, int keysym, uint state,
                              const QDBusMessage &message);

public:
    // The session object's one call; not a slot, so not a call of this interface.
    void closeCalled();

private:
    struct Notification
    {
        QString line;
        QDBusMessage message;
    };

    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint response,
                            const QVariantMap &results);
    void respond(const QDBusMessage &message, const QString &requestPath, uint response, const QVariantMap &results);
    void notified(const QDBusObjectPath &session, const QVariantMap &options, const QString &line,
                  const QDBusMessage &message);
    void handleNotifications();
    void endSession();

    QString connectionName;
    QDBusConnection bus;
    QObject *sessionObject = nullptr;
    QString sessionPath;
    bool started = false;
    bool inputConnected = false; // ConnectToEIS answered in this session
    QString restoring;       // the valid token the session's devices were selected with
    QDBusMessage pendingStart;
    QString pendingStartPath;
    QStringList grants;      // tokens handed out
    QList<Notification> unhandled;
    QRandomGenerator random { 21 }; // the order calls that came together are handled in
    QStringList log;
};

// The running session's object, which the code under test closes.
class FakePortalSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    explicit FakePortalSession(FakeRemoteDesktopPortal *portal)
        : QObject(portal)
        , portal(portal)
    {
    }

public Q_SLOTS:
    void Close() { portal->closeCalled(); }

private:
    FakeRemoteDesktopPortal *portal;
};

#endif // NOLU_TEST_FAKEREMOTEDESKTOPPORTAL_H

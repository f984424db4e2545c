#ifndef NOLU_TEST_FAKEREMOTEDESKTOPPORTAL_H
#define NOLU_TEST_FAKEREMOTEDESKTOPPORTAL_H

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The desktop portal's remote desktop interface as a test's own D-Bus
// service, on a connection of its own so that the code under test reaches
// it through the bus. It answers every request at once, and says what it
// was asked, one line per call: "CreateSession", "SelectDevices types=3
// persist=2 token=...", "Start", "Close", and the notify calls with their
// values, e.g. "NotifyPointerButton 272 1" (keysyms in hex).
class FakeRemoteDesktopPortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint AvailableDeviceTypes MEMBER deviceTypes)
    Q_PROPERTY(uint version READ version)

public:
    FakeRemoteDesktopPortal();
    ~FakeRemoteDesktopPortal() override;

    // Takes the portal's name on the session bus.
    bool publish();
    // Leaves the bus at once, as a portal that crashes.
    void vanish();
    // The desktop ends the running session, as when the user revokes it.
    void closeSession();

    QStringList calls() const { return log; }
    QStringList notifications() const; // the notify lines only

    // How the portal answers; set them before the code under test asks.
    uint deviceTypes = 3;          // keyboard | pointer
    uint startResponse = 0;        // 0 granted, 1 cancelled by the user, 2 failed
    QString refusedToken;          // SelectDevices with this restore token fails (2)

    uint version() const { return 2; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message);
    QDBusObjectPath SelectDevices(const QDBusObjectPath &session, const QVariantMap &options,
                                  const QDBusMessage &message);
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &parentWindow, const QVariantMap &options,
                          const QDBusMessage &message);
    void NotifyPointerMotion(const QDBusObjectPath &session, const QVariantMap &options, double dx, double dy);
    void NotifyPointerButton(const QDBusObjectPath &session, const QVariantMap &options, int button, uint state);
    void NotifyPointerAxisDiscrete(const QDBusObjectPath &session, const QVariantMap &options, uint axis, int steps);
    void NotifyKeyboardKeycode(const QDBusObjectPath &session, const QVariantMap &options, int keycode, uint state);
    void NotifyKeyboardKeysym(const QDBusObjectPath &session, const QVariantMap &options, int keysym, uint state);

public:
    // The session object's one call; not a slot, so not a call of this interface.
    void closeCalled();

private:
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options, uint response,
                            const QVariantMap &results);
    void notified(const QDBusObjectPath &session, const QVariantMap &options, const QString &line);

    QString connectionName;
    QDBusConnection bus;
    QObject *sessionObject = nullptr;
    QString sessionPath;
    bool started = false;
    int grants = 0;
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

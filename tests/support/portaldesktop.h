#ifndef NOLU_TEST_PORTALDESKTOP_H
#define NOLU_TEST_PORTALDESKTOP_H

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// The real Wayland desktop parts a portal test needs, started by the test
// inside the private runtime folder and home its test keyword gives it: a
// session bus, a headless compositor, the desktop portal and the desktop's
// back end: mutter with GNOME's, or KWin with KDE's (Plasma 5.27 on Debian
// 12, 6.3 in the Debian 13 root). The user's part, answering GNOME's
// approval dialog, goes over the accessibility bus; Plasma's answer is the
// one its permission store keeps. Everything it starts it ends by pid, the
// services the bus started on demand for them included. Stopping and
// starting again is a new login of the same user: what the desktop keeps, it
// keeps in the home.
class PortalDesktop
{
public:
    // The desktops it can be. Sway runs without a bus or portal of its own:
    // wlroots compositors take input through their own protocols.
    enum class Kind { Gnome, Kde, Sway };

    explicit PortalDesktop(Kind kind = Kind::Gnome);
    ~PortalDesktop();

    // The kind a test run asks for in NOLU_TEST_DESKTOP: "kde", or GNOME.
    static Kind kindFromEnvironment();
    Kind kind() const { return desktopKind; }
    // The first program of the desktop that is not installed; empty when
    // all are.
    QString missingPart() const;
    // The desktop's name, as XDG_CURRENT_DESKTOP gives it to its programs.
    QString currentDesktop() const;

    // Starts the bus, the compositor and the portal; false with the reason
    // when a part is missing or does not come up in time.
    bool start(QString *why);
    // Ends everything start() started.
    void stop();
    // The desktop's session bus; a new one after each start().
    QDBusConnection bus() const { return QDBusConnection(connectionName); }
    // Its address, for programs started on the desktop.
    QString busAddress() const { return address; }
    // The Wayland display's name, for clients.
    QString waylandDisplay() const { return desktopKind == Kind::Sway ? swaySocket : QStringLiteral("wayland-0"); }
    // The portal's remote desktop interface version; 0 when unknown.
    uint remoteDesktopVersion() const;

    // The portal and its back end as they run separately.
    bool startPortal(QString *why);
    void killPortal();
    void killBackEnd();
    // Ends the portal and its back end, also where the bus started them on
    // demand, so that the next call to the portal starts both, as at logon.
    void endPortal();
    // The compositor crashes; start() again for a desktop after it.
    void killCompositor();

    // Finds the approval dialog and answers it as a user would: to share,
    // switches on remote interaction, waits for the button to become
    // sensitive, and activates it; otherwise cancels. On Plasma 6 the
    // answer goes into the permission store, where the back end looks for a
    // yes before it would show its dialog; without one it shows the dialog,
    // which cannot open without the Plasma workspace and answers
    // "cancelled" at once. Plasma 5.27 asks no unsandboxed application, so
    // there is nothing to refuse.
    bool answerDialog(bool share, QString *why);
    // Plasma 6: the stored answer for applications outside a sandbox
    // ("yes", "no"), or none with an empty one.
    bool setStoredAnswer(const QString &answer, QString *why);

    // Sway: the keyboard layout its configuration names, and whether it
    // locks Caps Lock on its keyboards (before start(), or before
    // reloadSway()), and a swaymsg command.
    void setSwayLayout(const QString &layout) { swayLayout = layout; }
    void setSwayCapsLock(bool locked) { swayCapsLock = locked; }
    bool swaymsg(const QStringList &arguments, QString *why);
    bool reloadSway(QString *why);
    qint64 compositorPid() const { return compositor.processId(); }

private:
    bool startCompositor(QString *why);
    bool startKWin(QString *why);
    // The compositor started and its Wayland socket appeared, in time.
    bool compositorCameUp(const QString &socket);
    void prepareKdeHome();
    bool startSway(QString *why);
    bool writeSwayConfig(QString *why);

    bool startProcess(QProcess &process, const QString &program, const QStringList &arguments,
                      const QString &busName, QString *why);
    void end(QProcess &process);
    void endActivated();
    bool startBus(QString *why);
    uint remoteDesktopProperty(const QString &property) const;

    Kind desktopKind;
    QProcess busDaemon;
    QString address;
    QString connectionName;
    int logins = 0;
    QProcess compositor;
    QProcess backEnd;
    QProcess portal;
    QString portalDir; // holds only the back end's description
    QString swayLayout = QStringLiteral("us");
    bool swayCapsLock = false;
    QString swayDir;    // its runtime folder and configuration, its own user's
    QString swaySocket; // absolute, so that clients need no runtime folder of its user
    QString swayIpc;
};

#endif // NOLU_TEST_PORTALDESKTOP_H

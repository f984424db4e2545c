#include "portaldesktop.h"

#include "endprocess.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace {

// milliseconds; bounds for what a loaded two-core machine may take
constexpr int StartTimeout = 30000;
constexpr int DialogTimeout = 30000;
constexpr int SwitchTimeout = 5000;
// How long a person looks at the dialog before answering. The receiver takes
// a refusal that comes sooner than anyone can answer for the portal's own,
// and asks again.
constexpr int PersonReads = 1500;

constexpr uint StateChecked = 4;    // AT-SPI state bits
constexpr uint StateSensitive = 24;
constexpr int MaxNodes = 400;       // of the dialog's accessible tree

const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");

struct Node
{
    QString service;
    QString path;
};

QVariant property(const QDBusConnection &bus, const Node &node, const QString &name)
{
    QDBusMessage get = QDBusMessage::createMethodCall(node.service, node.path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << AccessibleInterface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

QDBusMessage callOn(const QDBusConnection &bus, const Node &node, const QString &interface, const QString &method,
                    const QList<QVariant> &arguments = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    call.setArguments(arguments);
    return bus.call(call, QDBus::Block, 5000);
}

QList<Node> children(const QDBusConnection &bus, const Node &node)
{
    QList<Node> all;
    const QDBusMessage reply = callOn(bus, node, AccessibleInterface, QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return all;
    const QDBusArgument array = reply.arguments().first().value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        Node child;
        QDBusObjectPath path;
        array.beginStructure();
        array >> child.service >> path;
        array.endStructure();
        child.path = path.path();
        all << child;
    }
    array.endArray();
    return all;
}

bool hasState(const QDBusConnection &bus, const Node &node, uint state)
{
    const QDBusMessage reply = callOn(bus, node, AccessibleInterface, QStringLiteral("GetState"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    QList<uint> words;
    reply.arguments().first().value<QDBusArgument>() >> words;
    return uint(words.size()) > state / 32 && (words.at(int(state / 32)) >> (state % 32)) & 1;
}

QString roleName(const QDBusConnection &bus, const Node &node)
{
    const QDBusMessage reply = callOn(bus, node, AccessibleInterface, QStringLiteral("GetRoleName"));
    return reply.arguments().value(0).toString();
}

// The nodes below root, breadth first, up to the bound.
QList<Node> tree(const QDBusConnection &bus, const Node &root)
{
    QList<Node> all;
    QList<Node> queue { root };
    while (!queue.isEmpty() && all.size() < MaxNodes) {
        all << queue.takeFirst();
        queue << children(bus, all.last());
    }
    return all;
}

QString name(const QDBusConnection &bus, const Node &node)
{
    return property(bus, node, QStringLiteral("Name")).toString();
}

// The first node below root, breadth first, whose role is one of roles (any
// role if none are given) and whose name contains text.
bool find(const QDBusConnection &bus, const Node &root, const QStringList &roles, const QString &text, Node *found)
{
    QList<Node> queue { root };
    for (int seen = 0; !queue.isEmpty() && seen < MaxNodes; ++seen) {
        const Node node = queue.takeFirst();
        if ((roles.isEmpty() || roles.contains(roleName(bus, node)))
            && name(bus, node).contains(text, Qt::CaseInsensitive)) {
            *found = node;
            return true;
        }
        queue << children(bus, node);
    }
    return false;
}

bool act(const QDBusConnection &bus, const Node &node)
{
    const QDBusMessage reply = callOn(bus, node, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"),
                                      { 0 });
    return reply.type() == QDBusMessage::ReplyMessage;
}

// The switches that go with a text, in the dialog's order: GNOME 43 names
// its switch; GNOME 48 names a row that is a switch itself, with the switch
// that toggles inside, of the same name or none. Role names differ between
// AT-SPI versions ("check box", "checkbox").
QList<Node> switchesFor(const QDBusConnection &bus, const Node &dialog, const QString &text)
{
    const QStringList switches { QStringLiteral("check box"), QStringLiteral("checkbox"),
                                 QStringLiteral("toggle button"), QStringLiteral("switch") };
    QList<Node> found;
    for (const Node &node : tree(bus, dialog)) {
        if (!name(bus, node).contains(text, Qt::CaseInsensitive))
            continue;
        if (switches.contains(roleName(bus, node)))
            found << node;
        Node inner;
        if (find(bus, node, switches, QString(), &inner) && inner.path != node.path)
            found << inner;
    }
    return found;
}

// Switches one of them on as a click would; true once one says it is on.
bool switchOn(const QDBusConnection &bus, const QList<Node> &candidates)
{
    for (const Node &node : candidates) {
        if (hasState(bus, node, StateChecked) || (act(bus, node) && QTest::qWaitFor([&] {
                return hasState(bus, node, StateChecked);
            }, SwitchTimeout)))
            return true;
    }
    return false;
}

// The dialog as its roles and names, for a message when it is not what the
// test expects.
QString describe(const QDBusConnection &bus, const Node &dialog)
{
    QStringList lines;
    for (const Node &node : tree(bus, dialog))
        lines << QStringLiteral("%1 \"%2\"").arg(roleName(bus, node), name(bus, node));
    return lines.join(QStringLiteral("; "));
}

// The parts of each kind of desktop that the portal side needs.
struct DesktopParts
{
    const char *currentDesktop;
    const char *portalFile;  // the back end's description, under /usr/share/xdg-desktop-portal/portals
    const char *backEnd;     // its program
    const char *backEndName; // its name on the bus
};

DesktopParts partsOf(PortalDesktop::Kind kind)
{
    if (kind == PortalDesktop::Kind::Kde)
        return { "KDE", "kde.portal", "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde",
                 "org.freedesktop.impl.portal.desktop.kde" };
    return { "GNOME", "gnome.portal", "/usr/libexec/xdg-desktop-portal-gnome",
             "org.freedesktop.impl.portal.desktop.gnome" };
}

pid_t ownerPid(const QDBusConnection &bus, const QString &name)
{
    if (!bus.isConnected())
        return 0;
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    return pid.isValid() ? pid_t(pid.value()) : 0;
}

} // namespace

PortalDesktop::PortalDesktop(Kind kind)
    : desktopKind(kind)
{
}

PortalDesktop::Kind PortalDesktop::kindFromEnvironment()
{
    return qEnvironmentVariable("NOLU_TEST_DESKTOP") == QLatin1String("kde") ? Kind::Kde : Kind::Gnome;
}

QString PortalDesktop::missingPart() const
{
    const DesktopParts parts = partsOf(desktopKind);
    for (const char *name : { "dbus-daemon", desktopKind == Kind::Kde ? "kwin_wayland" : "mutter",
                              "/usr/libexec/xdg-desktop-portal", parts.backEnd }) {
        const QString program = QString::fromLatin1(name);
        if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo::exists(program))
            return program;
    }
    return {};
}

QString PortalDesktop::currentDesktop() const
{
    return QString::fromLatin1(partsOf(desktopKind).currentDesktop);
}

PortalDesktop::~PortalDesktop()
{
    stop();
}

void PortalDesktop::stop()
{
    end(portal);
    end(backEnd);
    endActivated();
    end(compositor);
    if (!connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName);
    end(busDaemon);
    if (!portalDir.isEmpty())
        QDir(portalDir).removeRecursively();
    if (!swayDir.isEmpty())
        QDir(swayDir).removeRecursively();
}

bool PortalDesktop::start(QString *why)
{
    if (desktopKind == Kind::Sway)
        return startSway(why);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        *why = QStringLiteral("no private runtime folder");
        return false;
    }
    const QString lacking = missingPart();
    if (!lacking.isEmpty()) {
        *why = QStringLiteral("%1 is not installed").arg(lacking);
        return false;
    }
    const DesktopParts parts = partsOf(desktopKind);
    // The portal would take every back end that says it serves this
    // desktop; only the one under test is offered.
    portalDir = runtime + QStringLiteral("/portals");
    QDir().mkpath(portalDir);
    QFile::copy(QStringLiteral("/usr/share/xdg-desktop-portal/portals/") + QLatin1String(parts.portalFile),
                portalDir + QLatin1Char('/') + QLatin1String(parts.portalFile));
    if (desktopKind == Kind::Kde)
        prepareKdeHome();
    if (!startBus(why))
        return false;
    if (!startCompositor(why))
        return false;
    qputenv("WAYLAND_DISPLAY", waylandDisplay().toUtf8());
    return startPortal(why);
}

bool PortalDesktop::startCompositor(QString *why)
{
    if (desktopKind == Kind::Kde)
        return startKWin(why);
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");

    const QString socket = runtime + QLatin1Char('/') + waylandDisplay();
    QFile::remove(socket);
    compositor.setProcessEnvironment(busDaemon.processEnvironment());
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor.setStandardOutputFile(QProcess::nullDevice());
    compositor.start(QStringLiteral("mutter"), { QStringLiteral("--headless"), QStringLiteral("--wayland"),
                                                 QStringLiteral("--no-x11"), QStringLiteral("--wayland-display"),
                                                 waylandDisplay(), QStringLiteral("--virtual-monitor"),
                                                 QStringLiteral("1280x1024") });
    if (!compositorCameUp(socket)) {
        *why = QStringLiteral("the compositor did not come up");
        return false;
    }
    return true;
}

bool PortalDesktop::compositorCameUp(const QString &socket)
{
    return compositor.waitForStarted(StartTimeout)
        && QTest::qWaitFor([&] { return QFileInfo::exists(socket) || compositor.state() != QProcess::Running; },
                           StartTimeout)
        && QFileInfo::exists(socket);
}

// A bus of the desktop's own rather than the one around the test, so that a
// new login brings a new bus, as it does for a user. What it starts on
// demand finds it, and the desktop's name, in its environment.
bool PortalDesktop::startBus(QString *why)
{
    const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/desktop-bus");
    QFile::remove(socket);
    address = QStringLiteral("unix:path=") + socket;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), currentDesktop());
    // KDE's back end is a Qt program, and must reach the desktop.
    if (desktopKind == Kind::Kde)
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portalDir);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay());
    environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
    busDaemon.setProcessEnvironment(environment);
    busDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    busDaemon.setStandardOutputFile(QProcess::nullDevice());
    busDaemon.start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--nopidfile"),
                                                     QStringLiteral("--address=") + address });
    if (!busDaemon.waitForStarted(StartTimeout)
        || !QTest::qWaitFor([&] { return QFileInfo::exists(socket) || busDaemon.state() != QProcess::Running; },
                            StartTimeout)
        || !QFileInfo::exists(socket)) {
        *why = QStringLiteral("the session bus did not come up");
        return false;
    }
    // The socket's file exists from its bind, a moment before the daemon
    // listens on it: a loaded machine may connect in between.
    const auto connected = [&] {
        connectionName = QStringLiteral("desktop-bus-%1").arg(++logins);
        if (QDBusConnection::connectToBus(address, connectionName).isConnected())
            return true;
        QDBusConnection::disconnectFromBus(connectionName);
        return false;
    };
    if (!QTest::qWaitFor(connected, StartTimeout)) {
        *why = QStringLiteral("no connection to the session bus");
        return false;
    }
    return true;
}

uint PortalDesktop::remoteDesktopProperty(const QString &property) const
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                      QStringLiteral("/org/freedesktop/portal/desktop"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.RemoteDesktop") << property;
    const QDBusMessage reply = bus().call(get, QDBus::Block, StartTimeout);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    return reply.arguments().first().value<QDBusVariant>().variant().toUInt();
}

uint PortalDesktop::remoteDesktopVersion() const
{
    return remoteDesktopProperty(QStringLiteral("version"));
}

// A back end that the bus started while the test's own was gone may have
// come up without the display, serving settings only; a portal that found
// that one offers no remote desktop. Such a start is made again.
bool PortalDesktop::startPortal(QString *why)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DesktopParts parts = partsOf(desktopKind);
        if (!startProcess(backEnd, QString::fromLatin1(parts.backEnd), {}, QString::fromLatin1(parts.backEndName), why)
            || !startProcess(portal, QStringLiteral("/usr/libexec/xdg-desktop-portal"), { QStringLiteral("-r") },
                             QStringLiteral("org.freedesktop.portal.Desktop"), why))
            return false;
        if (remoteDesktopProperty(QStringLiteral("AvailableDeviceTypes")) != 0)
            return true;
        qWarning("The desktop portal came up without remote desktop; starting it and its back end again.");
        end(portal);
        end(backEnd);
    }
    *why = QStringLiteral("the desktop portal offers no remote desktop");
    return false;
}

bool PortalDesktop::startProcess(QProcess &process, const QString &program, const QStringList &arguments,
                                 const QString &busName, QString *why)
{
    QDBusConnectionInterface *names = bus().interface();
    process.setProcessEnvironment(busDaemon.processEnvironment());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    // While the part was gone, a call for it may have made the bus start
    // one of its own, even while this one starts; whichever gets the name
    // first keeps it. The one the bus started is ended, and this one tries
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const pid_t activated = ownerPid(bus(), busName);
        if (activated > 0 && activated != ::getpid()) {
            ::kill(activated, SIGTERM);
            (void)QTest::qWaitFor([&] { return !names->isServiceRegistered(busName); }, StartTimeout);
        }
        process.start(program, arguments);
        if (!process.waitForStarted(StartTimeout)) {
            *why = QStringLiteral("%1 did not start").arg(program);
            return false;
        }
        const pid_t own = pid_t(process.processId());
        (void)QTest::qWaitFor([&] { return names->isServiceRegistered(busName) || process.state() != QProcess::Running; },
                              StartTimeout); // a bound; the owner says what happened
        if (ownerPid(bus(), busName) == own)
            return true;
        end(process);
    }
    *why = QStringLiteral("%1 did not come up").arg(program);
    return false;
}

void PortalDesktop::killPortal()
{
    if (portal.state() == QProcess::Running)
        ::kill(pid_t(portal.processId()), SIGKILL);
    portal.waitForFinished(StartTimeout);
}

void PortalDesktop::killBackEnd()
{
    if (backEnd.state() == QProcess::Running)
        ::kill(pid_t(backEnd.processId()), SIGKILL);
    backEnd.waitForFinished(StartTimeout);
}

void PortalDesktop::endPortal()
{
    end(portal);
    end(backEnd);
    QDBusConnectionInterface *names = bus().interface();
    for (const QString &name : { QStringLiteral("org.freedesktop.portal.Desktop"),
                                 QString::fromLatin1(partsOf(desktopKind).backEndName) }) {
        const pid_t activated = ownerPid(bus(), name);
        if (activated > 0 && activated != ::getpid())
            ::kill(activated, SIGTERM);
        (void)QTest::qWaitFor([&] { return !names->isServiceRegistered(name); }, StartTimeout); // a bound
    }
}

void PortalDesktop::killCompositor()
{
    if (compositor.state() == QProcess::Running)
        ::kill(pid_t(compositor.processId()), SIGKILL);
    compositor.waitForFinished(StartTimeout);
}

void PortalDesktop::end(QProcess &process)
{
    endProcess(process);
}

// The bus started these for the portal and the dialog; they are the
// test's too.
void PortalDesktop::endActivated()
{
    for (const char *name : { "org.freedesktop.impl.portal.PermissionStore", "org.freedesktop.portal.Documents",
                              "org.a11y.Bus", "org.freedesktop.impl.portal.desktop.gtk" }) {
        const pid_t pid = ownerPid(bus(), QString::fromLatin1(name));
        if (pid > 0 && pid != ::getpid())
            ::kill(pid, SIGTERM);
    }
}

bool PortalDesktop::answerDialog(bool share, QString *why)
{
    if (desktopKind == Kind::Kde) {
        if (remoteDesktopVersion() >= 2)
            return setStoredAnswer(share ? QStringLiteral("yes") : QStringLiteral("no"), why);
        *why = QStringLiteral("Plasma 5.27 asks no unsandboxed application");
        return share;
    }
    const QDBusMessage a11yAddress = bus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, StartTimeout);
    if (a11yAddress.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("no accessibility bus: ") + a11yAddress.errorMessage();
        return false;
    }
    const QString a11yName = QStringLiteral("portal-dialog-%1").arg(quintptr(this), 0, 16);
    QDBusConnection a11y = QDBusConnection::connectToBus(a11yAddress.arguments().value(0).toString(), a11yName);
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(a11yName); });

    const Node root { QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root") };
    const auto findDialog = [&](Node *found) {
        for (const Node &application : children(a11y, root)) {
            if (name(a11y, application).contains(QLatin1String("portal"))
                && find(a11y, application, { QStringLiteral("frame"), QStringLiteral("dialog"), QStringLiteral("window") },
                        QStringLiteral("Remote"), found))
                return true;
        }
        return false;
    };
    Node dialog;
    if (!QTest::qWaitFor([&] { return findDialog(&dialog); }, DialogTimeout)) {
        QStringList applications;
        for (const Node &application : children(a11y, root))
            applications << name(a11y, application);
        *why = QStringLiteral("no approval dialog appeared; accessible applications: ")
            + applications.join(QStringLiteral(", "));
        return false;
    }
    QTest::qWait(PersonReads);
    // The compositor hands the keyboard to a window that opens after the
    // dialog has gone, not necessarily to one that opened beside it.
    const auto closed = [&] {
        Node still;
        if (QTest::qWaitFor([&] { return !findDialog(&still); }, DialogTimeout))
            return true;
        *why = QStringLiteral("the dialog stayed open");
        return false;
    };

    Node button;
    if (!share) {
        if (!find(a11y, dialog, { QStringLiteral("push button"), QStringLiteral("button") }, QStringLiteral("Cancel"), &button) || !act(a11y, button)) {
            *why = QStringLiteral("no Cancel button to press");
            return false;
        }
        return closed();
    }
    // "Share" stays insensitive until remote interaction is on.
    if (!switchOn(a11y, switchesFor(a11y, dialog, QStringLiteral("Allow remote interaction")))) {
        *why = QStringLiteral("no switch for remote interaction that turns on in: ") + describe(a11y, dialog);
        return false;
    }
    // Where the dialog offers to remember the answer (portals that keep
    // grants), it is ticked by default; a user who unticked it is not the
    // one under test.
    const QList<Node> remember = switchesFor(a11y, dialog, QStringLiteral("Remember"));
    if (!remember.isEmpty() && !switchOn(a11y, remember)) {
        *why = QStringLiteral("the dialog does not remember the answer");
        return false;
    }
    if (!find(a11y, dialog, { QStringLiteral("push button"), QStringLiteral("button") }, QStringLiteral("Share"), &button)) {
        *why = QStringLiteral("no Share button in: ") + describe(a11y, dialog);
        return false;
    }
    if (!QTest::qWaitFor([&] { return hasState(a11y, button, StateSensitive); }, DialogTimeout)) {
        *why = QStringLiteral("Share never became sensitive");
        return false;
    }
    if (!act(a11y, button)) {
        *why = QStringLiteral("Share could not be pressed");
        return false;
    }
    return closed();
}

#include "portaldesktop.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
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

// The first node below root, breadth first, whose role is one of roles and
// whose name contains text.
bool find(const QDBusConnection &bus, const Node &root, const QStringList &roles, const QString &text, Node *found)
{
    QList<Node> queue { root };
    for (int seen = 0; !queue.isEmpty() && seen < MaxNodes; ++seen) {
        const Node node = queue.takeFirst();
        if (roles.contains(roleName(bus, node))
            && property(bus, node, QStringLiteral("Name")).toString().contains(text, Qt::CaseInsensitive)) {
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

pid_t ownerPid(const QString &name)
{
    const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(name);
    return pid.isValid() ? pid_t(pid.value()) : 0;
}

} // namespace

PortalDesktop::PortalDesktop() = default;

PortalDesktop::~PortalDesktop()
{
    end(portal);
    end(backEnd);
    endActivated();
    end(compositor);
    if (!portalDir.isEmpty())
        QDir(portalDir).removeRecursively();
}

bool PortalDesktop::start(QString *why)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDBusConnection::sessionBus().isConnected()) {
        *why = QStringLiteral("no private runtime folder and session bus");
        return false;
    }
    for (const char *program : { "mutter", "/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty() && !QFileInfo::exists(QString::fromLatin1(program))) {
            *why = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
            return false;
        }
    }
    // The portal would take every back end that says it serves GNOME; only
    // the one under test is offered.
    portalDir = runtime + QStringLiteral("/portals");
    QDir().mkpath(portalDir);
    QFile::copy(QStringLiteral("/usr/share/xdg-desktop-portal/portals/gnome.portal"),
                portalDir + QStringLiteral("/gnome.portal"));

    const QString socket = runtime + QLatin1Char('/') + waylandDisplay();
    QFile::remove(socket);
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor.setStandardOutputFile(QProcess::nullDevice());
    compositor.start(QStringLiteral("mutter"), { QStringLiteral("--headless"), QStringLiteral("--wayland"),
                                                 QStringLiteral("--no-x11"), QStringLiteral("--wayland-display"),
                                                 waylandDisplay(), QStringLiteral("--virtual-monitor"),
                                                 QStringLiteral("1280x1024") });
    if (!compositor.waitForStarted(StartTimeout)
        || !QTest::qWaitFor([&] { return QFileInfo::exists(socket) || compositor.state() != QProcess::Running; },
                            StartTimeout)
        || !QFileInfo::exists(socket)) {
        *why = QStringLiteral("the compositor did not come up");
        return false;
    }
    qputenv("WAYLAND_DISPLAY", waylandDisplay().toUtf8());
    return startPortal(why);
}

bool PortalDesktop::startPortal(QString *why)
{
    return startProcess(backEnd, QStringLiteral("/usr/libexec/xdg-desktop-portal-gnome"), {},
                        QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), why)
        && startProcess(portal, QStringLiteral("/usr/libexec/xdg-desktop-portal"), { QStringLiteral("-r") },
                        QStringLiteral("org.freedesktop.portal.Desktop"), why);
}

bool PortalDesktop::startProcess(QProcess &process, const QString &program, const QStringList &arguments,
                                 const QString &busName, QString *why)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
    environment.insert(QStringLiteral("XDG_DESKTOP_PORTAL_DIR"), portalDir);
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay());
    environment.insert(QStringLiteral("GTK_A11Y"), QStringLiteral("atspi"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!process.waitForStarted(StartTimeout)
        || !QTest::qWaitFor([&] { return bus->isServiceRegistered(busName) || process.state() != QProcess::Running; },
                            StartTimeout)
        || !bus->isServiceRegistered(busName)) {
        *why = QStringLiteral("%1 did not come up").arg(program);
        return false;
    }
    return true;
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

void PortalDesktop::end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The bus started these for the portal and the dialog; they are the
// test's too.
void PortalDesktop::endActivated()
{
    for (const char *name : { "org.freedesktop.impl.portal.PermissionStore", "org.freedesktop.portal.Documents",
                              "org.a11y.Bus", "org.freedesktop.impl.portal.desktop.gtk" }) {
        const pid_t pid = ownerPid(QString::fromLatin1(name));
        if (pid > 0 && pid != ::getpid())
            ::kill(pid, SIGTERM);
    }
}

bool PortalDesktop::answerDialog(bool share, QString *why)
{
    const QDBusMessage address = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, StartTimeout);
    if (address.type() != QDBusMessage::ReplyMessage) {
        *why = QStringLiteral("no accessibility bus: ") + address.errorMessage();
        return false;
    }
    const QString name = QStringLiteral("portal-dialog-%1").arg(quintptr(this), 0, 16);
    QDBusConnection a11y = QDBusConnection::connectToBus(address.arguments().value(0).toString(), name);
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(name); });

    const Node root { QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root") };
    Node dialog;
    const QDeadlineTimer deadline(DialogTimeout);
    while (!deadline.hasExpired()) {
        for (const Node &application : children(a11y, root)) {
            if (property(a11y, application, QStringLiteral("Name")).toString().contains(QLatin1String("portal"))
                && find(a11y, application, { QStringLiteral("frame"), QStringLiteral("dialog"), QStringLiteral("window") },
                        QStringLiteral("Remote"), &dialog))
                break;
        }
        if (!dialog.path.isEmpty())
            break;
        QTest::qWait(100);
    }
    if (dialog.path.isEmpty()) {
        *why = QStringLiteral("no approval dialog appeared");
        return false;
    }

    Node button;
    if (!share) {
        if (!find(a11y, dialog, { QStringLiteral("push button"), QStringLiteral("button") }, QStringLiteral("Cancel"), &button) || !act(a11y, button)) {
            *why = QStringLiteral("no Cancel button to press");
            return false;
        }
        return true;
    }
    // "Share" stays insensitive until remote interaction is on.
    Node toggle;
    if (!find(a11y, dialog, { QStringLiteral("check box"), QStringLiteral("toggle button"), QStringLiteral("switch") },
              QStringLiteral("Allow remote interaction"), &toggle)) {
        *why = QStringLiteral("no switch for remote interaction");
        return false;
    }
    if (!hasState(a11y, toggle, StateChecked))
        act(a11y, toggle);
    if (!find(a11y, dialog, { QStringLiteral("push button"), QStringLiteral("button") }, QStringLiteral("Share"), &button)) {
        *why = QStringLiteral("no Share button");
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
    return true;
}

#include "inputsystemfactory.h"

#include "inputsystem_null.h"

#include <QCoreApplication>
#include <QGuiApplication>

#if defined(Q_OS_WIN)
#  include "inputsystem_win.h"
#elif defined(NOLU_HAVE_X11_INPUT)
#  include "inputsystem_x11.h"
#endif
#if defined(NOLU_HAVE_PORTAL_INPUT)
#  include "inputsystem_portal_linux.h"
#  include "remotedesktopportal_linux.h"

#  include <QDBusConnection>
#  include <QDBusMessage>
#  include <QDBusReply>
#  include <QVariantMap>
#endif
#if defined(NOLU_HAVE_WLROOTS_INPUT)
#  include "inputsystem_wlroots_linux.h"
#endif

namespace {

#if defined(NOLU_HAVE_PORTAL_INPUT)
// milliseconds; the portal is started on demand, which takes a moment.
constexpr int PortalQueryTimeoutMs = 3000;

// Whether the desktop portal offers a remote keyboard and pointer: its
// AvailableDeviceTypes has both bits (1 keyboard, 2 pointer).
bool portalOffersRemoteDesktop()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << Portal::RemoteDesktopInterface << QStringLiteral("AvailableDeviceTypes");
    const QDBusReply<QDBusVariant> reply = bus.call(get, QDBus::Block, PortalQueryTimeoutMs);
    return reply.isValid() && (reply.value().variant().toUInt() & 3u) == 3u;
}
#endif

bool isWaylandSession(const InputEnvironment &environment)
{
    return environment.sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !environment.waylandDisplay.isEmpty()
        // "wayland", or a variant such as "wayland-egl".
        || environment.platformName.startsWith(QLatin1String("wayland"));
}

} // namespace

InputEnvironment InputEnvironment::current()
{
    InputEnvironment environment;
    environment.sessionType = qEnvironmentVariable("XDG_SESSION_TYPE");
    environment.waylandDisplay = qEnvironmentVariable("WAYLAND_DISPLAY");
    // Without a GUI application (the core's tests, the benchmarks) there is
    // no platform at all.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        environment.platformName = QGuiApplication::platformName();
    else
        environment.platformName = QStringLiteral("none");
#if defined(NOLU_HAVE_WLROOTS_INPUT)
    // Asked of the compositor, never told by the desktop's name.
    if (isWaylandSession(environment)) {
        environment.virtualInputProtocols = WlrootsInputSystem::offered();
        if (environment.virtualInputProtocols)
            environment.portalRemoteDesktop = portalOffersRemoteDesktop();
    }
#endif
    return environment;
}

InputBackEnd chooseInputBackEnd(const InputEnvironment &environment)
{
    // The session decides first: Qt falls back to xcb on a Wayland desktop
    // whenever its Wayland plugin is missing or the user asked for XWayland.
    if (isWaylandSession(environment)) {
        return environment.virtualInputProtocols && !environment.portalRemoteDesktop ? InputBackEnd::Wlroots
                                                                                     : InputBackEnd::Portal;
    }
    if (environment.platformName == QLatin1String("xcb"))
        return InputBackEnd::X11;
    return InputBackEnd::None;
}

// The one place that decides how input reaches the desktop. Windows always
// has its input calls; elsewhere the desktop session chooses. The portal's
// answers come later; until then, and if it offers no remote desktop, the
// portal system injects nothing and says why.
std::shared_ptr<Input::System> createInputSystem()
{
#if defined(Q_OS_WIN)
    return std::make_shared<WinInputSystem>();
#else
    const InputEnvironment environment = InputEnvironment::current();
    switch (chooseInputBackEnd(environment)) {
    case InputBackEnd::X11:
#  if defined(NOLU_HAVE_X11_INPUT)
        if (std::shared_ptr<Input::System> x11 = X11InputSystem::create())
            return x11;
#  endif
        break;
    case InputBackEnd::Portal:
#  if defined(NOLU_HAVE_PORTAL_INPUT)
        if (std::shared_ptr<Input::System> portal = PortalInputSystem::create())
            return portal;
#  endif
        // Without the portal a Wayland session has no way in; XTest would
        // move only the XWayland windows, so nothing is better than that.
        return std::make_shared<NullInputSystem>(QStringLiteral("wayland"));
    case InputBackEnd::Wlroots:
#  if defined(NOLU_HAVE_WLROOTS_INPUT)
        if (std::shared_ptr<Input::System> wlroots = WlrootsInputSystem::create())
            return wlroots;
#  endif
        return std::make_shared<NullInputSystem>(QStringLiteral("wayland"));
    case InputBackEnd::None:
        break;
    }
    return std::make_shared<NullInputSystem>(environment.platformName);
#endif
}

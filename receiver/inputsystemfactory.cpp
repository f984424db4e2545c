#include "inputsystemfactory.h"

#include "inputsystem_null.h"

#include <QCoreApplication>
#include <QString>

#if defined(Q_OS_WIN)
#  include "inputsystem_win.h"
#elif defined(NOLU_HAVE_X11_INPUT)
#  include "inputsystem_x11.h"
#  include <QGuiApplication>
#endif
#if defined(NOLU_HAVE_PORTAL_INPUT)
#  include "inputsystem_portal_linux.h"
#endif

// The one place that decides how input reaches the desktop. Windows always
// has its input calls; elsewhere the choice follows the display the
// application itself was started on: XTest on X11, the desktop portal on
// Wayland. The portal's answers come later; until then, and if it offers no
// remote desktop, the portal system injects nothing and says why.
std::shared_ptr<Input::System> createInputSystem()
{
#if defined(Q_OS_WIN)
    return std::make_shared<WinInputSystem>();
#else
    QString platform = QStringLiteral("none");
#  if defined(NOLU_HAVE_X11_INPUT)
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb")) {
            if (std::shared_ptr<Input::System> x11 = X11InputSystem::create())
                return x11;
        }
#    if defined(NOLU_HAVE_PORTAL_INPUT)
        // "wayland", or a variant such as "wayland-egl".
        if (platform.startsWith(QLatin1String("wayland"))) {
            if (std::shared_ptr<Input::System> portal = PortalInputSystem::create())
                return portal;
        }
#    endif
    }
#  endif
    return std::make_shared<NullInputSystem>(platform);
#endif
}

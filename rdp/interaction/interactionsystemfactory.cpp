#include "interactionsystemfactory.h"

#include "interactionsystem_null.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#  include "interactionsystem_win.h"
#elif defined(NOLU_HAVE_X11_LISTENER)
#  include "atspi_linux.h"
#  include "mousehook_x11.h"
#  include "windowowner_x11.h"
#  include <QCoreApplication>
#  include <QGuiApplication>
#  include <QScreen>
#endif

// The one place that decides how the listener sees the desktop. Windows
// always has its hook and accessibility calls; elsewhere the hook needs the
// X display the application itself was started on, and the accessibility
// tree comes over AT-SPI.
Interaction::Seams createInteractionSeams()
{
#if defined(Q_OS_WIN)
    return createWinInteractionSeams();
#else
#  if defined(NOLU_HAVE_X11_LISTENER)
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            && QGuiApplication::platformName() == QLatin1String("xcb")) {
        auto owner = std::make_shared<X11WindowOwner>();
        Interaction::Seams seams = createAtspiSeams(
                [owner](std::int32_t x, std::int32_t y) { return owner->processAt(x, y); });
        seams.hook = std::make_unique<X11MouseHook>();
        seams.virtualScreen = [] {
            const QScreen *screen = QGuiApplication::primaryScreen();
            const QRect all = screen ? screen->virtualGeometry() : QRect();
            return Interaction::Edges{ all.left(), all.top(), all.left() + all.width(), all.top() + all.height() };
        };
        return seams;
    }
#  endif
    return Interaction::nullSeams();
#endif
}

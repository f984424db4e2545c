#include "autostartfactory.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#  include "autostart_win.h"
#else
#  include "autostart_linux.h"

#  include <QCoreApplication>
#endif

// The one place that decides how the program starts at logon: the Run key
// on Windows, an XDG autostart entry elsewhere.
std::unique_ptr<Autostart> createAutostart()
{
#if defined(Q_OS_WIN)
    return std::make_unique<RunKeyAutostart>();
#else
    return std::make_unique<XdgAutostart>(XdgAutostart::defaultConfigHome(),
                                          QCoreApplication::applicationFilePath());
#endif
}

#include "autostart.h"

#ifdef _WIN32
#include "autostart_win.h"
#else
#include "autostart_linux.h"

#include <QCoreApplication>
#endif

std::unique_ptr<Autostart> createAutostart()
{
#ifdef _WIN32
    return std::make_unique<RunKeyAutostart>();
#else
    return std::make_unique<XdgAutostart>(XdgAutostart::defaultConfigHome(),
                                          QCoreApplication::applicationFilePath());
#endif
}

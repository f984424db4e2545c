#include "portownerfactory.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include "portowner_win.h"
#else
#include "portowner_linux.h"
#endif

std::unique_ptr<PortOwnerLookup> createPortOwnerLookup()
{
#ifdef Q_OS_WIN
    return std::make_unique<PortOwnerWin>();
#else
    return std::make_unique<PortOwnerLinux>();
#endif
}

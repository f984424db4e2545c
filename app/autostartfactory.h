#ifndef NOLU_AUTOSTARTFACTORY_H
#define NOLU_AUTOSTARTFACTORY_H

#include "autostart.h"

#include <memory>

// The start-at-logon registration of this platform for the running executable.
std::unique_ptr<Autostart> createAutostart();

#endif // NOLU_AUTOSTARTFACTORY_H

#include "inputsystem_null.h"

#include <QString>
#include <QtGlobal>

NullInputSystem::NullInputSystem(const QString &platform)
{
    qWarning("Input cannot be injected on the \"%s\" platform; device commands will have no effect.",
             qPrintable(platform));
}

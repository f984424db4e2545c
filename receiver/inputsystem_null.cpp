#include "inputsystem_null.h"

#include <QGuiApplication>
#include <QLoggingCategory>

NullInputSystem::NullInputSystem()
{
    const QString platform = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
            ? QGuiApplication::platformName() : QStringLiteral("none");
    qWarning("Input cannot be injected on the \"%s\" platform; device commands will have no effect.",
             qPrintable(platform));
}

void NullInputSystem::sendInput(const std::vector<Input::Record> &)
{
}

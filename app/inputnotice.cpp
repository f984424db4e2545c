#include "inputnotice.h"

#include <QCoreApplication>

QString inputNotice(const QString &platformName, const QString &sessionType, const QString &waylandDisplay)
{
    const bool waylandSession = sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !waylandDisplay.isEmpty() || platformName.startsWith(QLatin1String("wayland"));
    if (!waylandSession || platformName == QLatin1String("xcb"))
        return QString();
    return QCoreApplication::translate(
        "kesto", "Phones cannot control this Wayland desktop. Start Nolu with QT_QPA_PLATFORM=xcb to reach "
                 "X11 applications.");
}

#include "inputnotice.h"

#include <QCoreApplication>

QString inputNotice(Input::Availability availability, const QString &platformName, const QString &sessionType,
                    const QString &waylandDisplay)
{
    switch (availability) {
    case Input::Availability::Ready:
        return QString();
    case Input::Availability::Waiting:
        return QCoreApplication::translate("kesto", "Input is off until this desktop allows remote control.");
    case Input::Availability::Declined:
        return QCoreApplication::translate("kesto", "Input is off: this desktop did not allow remote control.");
    case Input::Availability::Ended:
        return QCoreApplication::translate("kesto", "Input is off: this desktop ended remote control.");
    case Input::Availability::Unsupported:
        break;
    }
    // Elsewhere there is nothing the user could do about it: a test's
    // offscreen platform, an X server without XTest.
    const bool waylandSession = sessionType.compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !waylandDisplay.isEmpty() || platformName.startsWith(QLatin1String("wayland"));
    if (!waylandSession || platformName == QLatin1String("xcb"))
        return QString();
    return QCoreApplication::translate(
        "kesto", "Input is off: this desktop offers no remote control. Start Nolu with QT_QPA_PLATFORM=xcb to "
                 "reach its X11 applications.");
}

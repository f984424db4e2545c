#ifndef NOLU_REMOTEDESKTOPPORTAL_LINUX_H
#define NOLU_REMOTEDESKTOPPORTAL_LINUX_H

#include <QString>

// Where the desktop portal's remote desktop interface is found on the
// session bus.
namespace Portal {

inline const QString Service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString Path = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString RemoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");

} // namespace Portal

#endif // NOLU_REMOTEDESKTOPPORTAL_LINUX_H

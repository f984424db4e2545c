#ifndef NOLU_PORTALBACKENDS_LINUX_H
#define NOLU_PORTALBACKENDS_LINUX_H

#include <QStringList>

// The desktop portal hands remote desktop sessions to a back end of the
// desktop's own (a service of its own on the session bus), and sends no
// Closed when that back end dies: the session just stops working. The back
// ends describe themselves in "<name>.portal" key files in the
// xdg-desktop-portal/portals folder of the data directories; these helpers
// name the ones that can run a remote desktop session, so that the session
// can watch whichever of them is running.
namespace PortalBackEnds {

inline const QString RemoteDesktopInterface = QStringLiteral("org.freedesktop.impl.portal.RemoteDesktop");

// The DBusName of one .portal file's text if its Interfaces list the
// remote desktop; empty otherwise.
QString remoteDesktopName(const QByteArray &portalFile);
// Every such name found in the data directories, each once.
QStringList remoteDesktopNames();

} // namespace PortalBackEnds

#endif // NOLU_PORTALBACKENDS_LINUX_H

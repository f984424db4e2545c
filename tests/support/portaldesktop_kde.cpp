// The KDE Plasma side of the test desktop: KWin and what its portal back end
// needs to find in the home.

#include "portaldesktop.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr int StartTimeout = 30000; // milliseconds; a bound for a loaded two-core machine

// Where Plasma 6's back end looks for the answer its dialog would ask for.
const QString PermissionStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString AnswerTable = QStringLiteral("kde-authorized");
const QString AnswerId = QStringLiteral("remote-desktop");
// Applications outside a sandbox reach the back end with no app id.
const QString UnsandboxedApp = QString();

// Plasma's major version, as KWin tells it ("kwin 5.27.5"); 0 when unknown.
int plasmaMajor(const QString &kwin)
{
    QProcess version;
    version.start(kwin, { QStringLiteral("--version") });
    if (!version.waitForFinished(StartTimeout))
        version.kill();
    const QList<QByteArray> words = version.readAllStandardOutput().simplified().split(' ');
    return words.size() >= 2 ? words.at(1).split('.').constFirst().toInt() : 0;
}

} // namespace

// KWin 6 offers its fake-input and screen-cast interfaces only to a program
// whose desktop file lists them under X-KDE-Wayland-Interfaces, as the
// back end's installed one does. It finds that file by the program's path in
// KDE's service cache, which takes in only the applications of the
// application menu: a menu of the standard application folders is enough.
// Without it the back end refuses every session. The cache notices a
// change inside the menu's folder, not a menu in another folder: a cache
// kept from a run with another settings folder is removed.
void PortalDesktop::prepareKdeHome()
{
    const QString menus = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/menus");
    QDir cache(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation));
    for (const QString &file : cache.entryList({ QStringLiteral("ksycoca6_*") }, QDir::Files))
        cache.remove(file);
    QDir().mkpath(menus);
    QFile menu(menus + QStringLiteral("/applications.menu"));
    if (menu.open(QIODevice::WriteOnly | QIODevice::Truncate))
        menu.write("<Menu><Name>Applications</Name><DefaultAppDirs/></Menu>\n");
}

// The packaged kwin_wayland carries a file capability (to raise its own
// limits) that a container may refuse to exec; a plain copy has none and
// runs the same. Plasma 6's KWin crashes at start when told it runs in a
// full Plasma session, so nothing says so.
bool PortalDesktop::startKWin(QString *why)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString program = runtime + QStringLiteral("/kwin_wayland");
    if (!QFileInfo::exists(program)
        && !QFile::copy(QStandardPaths::findExecutable(QStringLiteral("kwin_wayland")), program)) {
        *why = QStringLiteral("kwin_wayland could not be copied");
        return false;
    }
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    const QString socket = runtime + QLatin1Char('/') + waylandDisplay();
    QFile::remove(socket);
    QFile::remove(socket + QStringLiteral(".lock"));
    QProcessEnvironment environment = busDaemon.processEnvironment();
    environment.remove(QStringLiteral("KDE_FULL_SESSION"));
    environment.remove(QStringLiteral("KDE_SESSION_VERSION"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("DISPLAY"));
    compositor.setProcessEnvironment(environment);
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments { QStringLiteral("--virtual"), QStringLiteral("--socket"), waylandDisplay(),
                            QStringLiteral("--width"), QStringLiteral("1024"), QStringLiteral("--height"),
                            QStringLiteral("768"), QStringLiteral("--no-lockscreen"),
                            QStringLiteral("--no-global-shortcuts") };
    // Plasma 5 starts activities unless told not to; Plasma 6 has no such option.
    if (plasmaMajor(program) == 5)
        arguments << QStringLiteral("--no-kactivities");
    compositor.start(program, arguments);
    if (!compositorCameUp(socket)) {
        *why = QStringLiteral("KWin did not come up: ") + compositor.errorString();
        return false;
    }
    return true;
}

bool PortalDesktop::setStoredAnswer(const QString &answer, QString *why)
{
    QDBusMessage call = QDBusMessage::createMethodCall(PermissionStore, QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                                       PermissionStore,
                                                       answer.isEmpty() ? QStringLiteral("DeletePermission")
                                                                        : QStringLiteral("SetPermission"));
    if (answer.isEmpty())
        call << AnswerTable << AnswerId << UnsandboxedApp;
    else
        call << AnswerTable << true << AnswerId << UnsandboxedApp << QStringList { answer };
    const QDBusMessage reply = bus().call(call, QDBus::Block, StartTimeout);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    // Nothing stored, nothing to delete.
    if (answer.isEmpty() && reply.errorName() == QLatin1String("org.freedesktop.portal.Error.NotFound"))
        return true;
    *why = QStringLiteral("the permission store did not take the answer: ") + reply.errorMessage();
    return false;
}

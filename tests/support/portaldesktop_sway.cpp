// The Sway kind of the test desktop: Sway 1.7 headless, software rendered,
// with no input device of its own. Sway refuses to run as root, as CI runs
// the tests: there it runs as the unprivileged user "nobody", in a runtime
// folder of that user's; clients of any user may connect to its socket.

#include "portaldesktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int SwayStartTimeout = 30000; // milliseconds; well under a second unloaded
constexpr uid_t Nobody = 65534;

} // namespace

bool PortalDesktop::writeSwayConfig(QString *why)
{
    QFile config(swayDir + QStringLiteral("/config"));
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *why = QStringLiteral("cannot write Sway's configuration");
        return false;
    }
    // No bar, no wallpaper, no XWayland. A window that opens does not take
    // the keyboard: the test gives it to the window it types into (wev),
    // which alone fills the one output; others go to the scratchpad, so a
    // window of the program under test opening later changes nothing.
    config.write("xwayland disable\n"
                 "default_border none\n"
                 "no_focus [title=\".*\"]\n"
                 "for_window [app_id=\"^(?!wev$)\"] move scratchpad\n"
                 "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
                 "input type:keyboard xkb_layout " + swayLayout.toUtf8() + "\n"
                 "input type:keyboard xkb_capslock " + (swayCapsLock ? "enabled" : "disabled") + "\n");
    config.close();
    if (::geteuid() == 0 && ::chown(QFile::encodeName(config.fileName()).constData(), Nobody, Nobody) != 0) {
        *why = QStringLiteral("cannot hand Sway's configuration to its user");
        return false;
    }
    return true;
}

bool PortalDesktop::startSway(QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty()) {
        *why = QStringLiteral("sway is not installed");
        return false;
    }
    // Outside the test's runtime folder, which only its user may enter.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nolu-sway-XXXXXX"));
    dir.setAutoRemove(false);
    swayDir = dir.path();
    const bool root = ::geteuid() == 0;
    if (!dir.isValid() || (root && ::chown(QFile::encodeName(swayDir).constData(), Nobody, Nobody) != 0)
        || ::chmod(QFile::encodeName(swayDir).constData(), 0700) != 0) {
        *why = QStringLiteral("cannot make Sway's runtime folder");
        return false;
    }
    if (!writeSwayConfig(why))
        return false;

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    environment.insert(QStringLiteral("HOME"), swayDir);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), swayDir);
    environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    compositor.setProcessEnvironment(environment);
    compositor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    compositor.setStandardOutputFile(QProcess::nullDevice());
    const QStringList sway { QStringLiteral("sway"), QStringLiteral("-c"), swayDir + QStringLiteral("/config") };
    if (root) {
        compositor.start(QStringLiteral("setpriv"), QStringList { QStringLiteral("--reuid=65534"),
                                                                  QStringLiteral("--regid=65534"),
                                                                  QStringLiteral("--clear-groups") } + sway);
    } else {
        compositor.start(sway.first(), sway.mid(1));
    }
    // Ready once its socket exists and it answers on its IPC socket.
    const auto ready = [&] {
        const QDir folder(swayDir);
        const QStringList sockets = folder.entryList({ QStringLiteral("wayland-*") }, QDir::System);
        const QStringList ipc = folder.entryList({ QStringLiteral("sway-ipc.*.sock") }, QDir::System);
        for (const QString &socket : sockets) {
            if (!socket.endsWith(QLatin1String(".lock")))
                swaySocket = folder.filePath(socket);
        }
        swayIpc = ipc.isEmpty() ? QString() : folder.filePath(ipc.first());
        QString ignored;
        return compositor.state() != QProcess::Running
            || (!swaySocket.isEmpty() && !swayIpc.isEmpty()
                && swaymsg({ QStringLiteral("-t"), QStringLiteral("get_version") }, &ignored));
    };
    if (!compositor.waitForStarted(SwayStartTimeout) || !QTest::qWaitFor(ready, SwayStartTimeout)
        || compositor.state() != QProcess::Running) {
        *why = QStringLiteral("Sway did not come up");
        return false;
    }
    return true;
}

bool PortalDesktop::swaymsg(const QStringList &arguments, QString *why)
{
    QProcess message;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SWAYSOCK"), swayIpc);
    message.setProcessEnvironment(environment);
    message.start(QStringLiteral("swaymsg"), arguments);
    if (!message.waitForFinished(SwayStartTimeout) || message.exitStatus() != QProcess::NormalExit
        || message.exitCode() != 0) {
        message.kill();
        message.waitForFinished(SwayStartTimeout);
        *why = QStringLiteral("swaymsg %1: %2").arg(arguments.join(QLatin1Char(' ')),
                                                   QString::fromUtf8(message.readAll()));
        return false;
    }
    return true;
}

bool PortalDesktop::reloadSway(QString *why)
{
    return writeSwayConfig(why) && swaymsg({ QStringLiteral("reload") }, why);
}

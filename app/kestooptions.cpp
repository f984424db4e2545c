// The window's two options and the first-run step.
#include "kesto.h"

#include "autostartfactory.h"
#include "settingskeys.h"
#include "ui_kesto.h"

#include <QSettings>

void kesto::setLaunchAtStartup(bool enable)
{
    createAutostart()->setEnabled(enable);
}

int kesto::launchAtStartupState()
{
    return createAutostart()->state();
}

void kesto::checkLaunchAtStartup()
{
    const int state = launchAtStartupState();
    const bool known = state != Autostart::Unknown;
    ui->actionLaunchAtStartup->setEnabled(known);
    ui->optionLaunchAtStartup->setEnabled(known);
    // A change of the action writes the registration again (through
    // onLaunchAtStartupToggled), which keeps it pointing at this executable.
    ui->actionLaunchAtStartup->setChecked(state == Autostart::Registered);
    if (known) {
        launchCheckTimer.stop();
    } else {
        launchCheckTimer.setSingleShot(true);
        launchCheckTimer.start(LaunchCheckRetryMs);
    }
}

void kesto::onLaunchAtStartupToggled(bool checked)
{
    setLaunchAtStartup(checked);
}

void kesto::configureOnFirstRun()
{
    QSettings settings;
    if (!settings.value(SettingsKeys::Configured, false).toBool()) {
        settings.setValue(SettingsKeys::Configured, true);
        settings.setValue(SettingsKeys::AutoUpdate, true);
        setLaunchAtStartup(true);
        show();
    } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
        setVisible(false);
    } else {
        // Without a system tray a hidden window could never be reached again.
        show();
    }
}

#ifndef NOLU_AUTOSTART_LINUX_H
#define NOLU_AUTOSTART_LINUX_H

#include "autostart.h"

#include <QString>
#include <QStringList>

#include <optional>

// A desktop entry in the user's XDG autostart folder, which every desktop
// that follows the freedesktop.org autostart rules starts at logon.
class XdgAutostart : public Autostart
{
public:
    // configHome: the XDG config folder; executable: the absolute path to
    // register, empty when it cannot be told.
    XdgAutostart(const QString &configHome, const QString &executable);

    State state() override;
    void setEnabled(bool enable) override;

    QString folder() const;
    QString entryPath() const;

    // $XDG_CONFIG_HOME, else ~/.config.
    static QString defaultConfigHome();

    // The Exec value that runs program without arguments: quoted, escaped
    // for the quotes and for the desktop entry's string rules.
    static QString execValue(const QString &program);
    // The arguments an Exec value as stored in the file stands for; nothing
    // when its quoting is broken.
    static std::optional<QStringList> execArguments(const QString &value);

private:
    QString entryText() const;

    const QString configHome;
    const QString executable;
};

#endif // NOLU_AUTOSTART_LINUX_H

#ifndef NOLU_TEST_ISOLATEDSETTINGS_H
#define NOLU_TEST_ISOLATEDSETTINGS_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

// Points the settings store at a temporary folder for the life of the object,
// so that a test run by hand never sees the user's real settings either.
// Programs the test starts inherit the folder through XDG_CONFIG_HOME.
class IsolatedSettings
{
public:
    // The folder is made inside `base` when one is given, else in the
    // system's temporary folder.
    explicit IsolatedSettings(const QString &base = QString())
        : folder(base.isEmpty() ? QDir::tempPath() + QStringLiteral("/settings-XXXXXX")
                                : base + QStringLiteral("/settings-XXXXXX"))
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
        QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        QSettings().clear();
    }

    QString path() const { return folder.path(); }

private:
    QTemporaryDir folder;
};

#endif // NOLU_TEST_ISOLATEDSETTINGS_H

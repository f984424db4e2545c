#ifndef NOLU_TEST_ISOLATEDSETTINGS_H
#define NOLU_TEST_ISOLATEDSETTINGS_H

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

// Points the settings store at a temporary folder for the life of the object,
// so that a test run by hand never sees the user's real settings either.
// Programs the test starts inherit the folder through XDG_CONFIG_HOME.
class IsolatedSettings
{
public:
    IsolatedSettings()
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

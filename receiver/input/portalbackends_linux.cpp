#include "portalbackends_linux.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// The files are small; anything larger is not one.
constexpr qint64 MaxPortalFileSize = 64 * 1024; // bytes
constexpr int MaxPortalFiles = 64;               // per data directory

} // namespace

QString PortalBackEnds::remoteDesktopName(const QByteArray &portalFile)
{
    bool inPortalGroup = false;
    QString name;
    bool remoteDesktop = false;
    for (const QByteArray &rawLine : portalFile.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inPortalGroup = line == "[portal]";
            continue;
        }
        const int equals = line.indexOf('=');
        if (!inPortalGroup || line.startsWith('#') || equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = QString::fromUtf8(line.mid(equals + 1).trimmed());
        if (key == "DBusName")
            name = value;
        else if (key == "Interfaces")
            remoteDesktop = value.split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(RemoteDesktopInterface);
    }
    return remoteDesktop ? name : QString();
}

QStringList PortalBackEnds::remoteDesktopNames()
{
    QStringList names;
    const QStringList folders = QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                          QStringLiteral("xdg-desktop-portal/portals"),
                                                          QStandardPaths::LocateDirectory);
    for (const QString &folder : folders) {
        const QFileInfoList files = QDir(folder).entryInfoList({ QStringLiteral("*.portal") }, QDir::Files, QDir::Name);
        for (const QFileInfo &info : files.mid(0, MaxPortalFiles)) {
            QFile file(info.filePath());
            if (info.size() > MaxPortalFileSize || !file.open(QIODevice::ReadOnly))
                continue;
            const QString name = remoteDesktopName(file.read(MaxPortalFileSize));
            if (!name.isEmpty() && !names.contains(name))
                names << name;
        }
    }
    return names;
}

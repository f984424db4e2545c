#include "portowner_linux.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <dirent.h>
#include <unistd.h>

namespace {

QByteArray readTable(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {}; // no IPv6 in this kernel, or no /proc
    // A file of /proc tells no size: read to its end, up to the bound.
    return file.read(PortOwnerLinux::MaxTableBytes);
}

// The target of a symbolic link below /proc, or nothing.
QByteArray linkTarget(const QByteArray &path)
{
    char target[4096]; // PATH_MAX: an executable's path
    const ssize_t length = readlink(path.constData(), target, sizeof target);
    if (length <= 0 || length == ssize_t(sizeof target))
        return {};
    return QByteArray(target, int(length));
}

// Whether the process has one of the sockets open. False when its fd folder
// cannot be read: it ended, or it is another user's.
bool holdsSocket(const QByteArray &processFolder, const QSet<QByteArray> &sockets, const QDeadlineTimer &deadline)
{
    const QByteArray fdFolder = processFolder + "/fd";
    DIR *folder = opendir(fdFolder.constData());
    if (!folder)
        return false;
    bool found = false;
    while (!found && !deadline.hasExpired()) {
        const dirent *entry = readdir(folder);
        if (!entry)
            break;
        if (entry->d_name[0] == '.')
            continue;
        found = sockets.contains(linkTarget(fdFolder + '/' + entry->d_name));
    }
    closedir(folder);
    return found;
}

QString programOf(const QByteArray &processFolder)
{
    // The executable's path: readable wherever the fd folder was. A
    // replaced executable's path ends in " (deleted)".
    const QString executable = QFile::decodeName(linkTarget(processFolder + "/exe"));
    if (!executable.isEmpty())
        return QFileInfo(executable).fileName();
    QFile command(QFile::decodeName(processFolder + "/comm"));
    if (command.open(QIODevice::ReadOnly))
        return QString::fromUtf8(command.read(64)).trimmed();
    return {};
}

} // namespace

QList<quint64> PortOwnerLinux::socketInodes(const QByteArray &table, quint16 port)
{
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ..."
    // "  12: 0100007F:3097 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        0 4711 ..."
    // The local address is hexadecimal, IPv6 ones 32 digits; the port
    // follows the colon in four digits. Every state counts: a connected
    // UDP socket holds its port too.
    constexpr int LocalAddressField = 1;
    constexpr int InodeField = 9;
    QList<quint64> inodes;
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray &line : lines) {
        // The heading's "local_address" has no colon and is skipped.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() <= InodeField)
            continue;
        const QByteArray &local = fields.at(LocalAddressField);
        const qsizetype colon = local.lastIndexOf(':');
        if (colon < 0)
            continue;
        bool portRead = false;
        bool inodeRead = false;
        const uint localPort = local.mid(colon + 1).toUInt(&portRead, 16);
        const quint64 inode = fields.at(InodeField).toULongLong(&inodeRead);
        // A socket on its way out has no inode left.
        if (portRead && inodeRead && localPort == port && inode != 0 && !inodes.contains(inode))
            inodes.append(inode);
    }
    return inodes;
}

std::optional<PortOwner> PortOwnerLinux::udpPortOwner(quint16 port)
{
    QDeadlineTimer deadline(TimeoutMs);
    QSet<QByteArray> sockets;
    for (const char *table : { "/proc/net/udp", "/proc/net/udp6" }) {
        const QList<quint64> inodes = socketInodes(readTable(table), port);
        for (const quint64 inode : inodes)
            sockets.insert("socket:[" + QByteArray::number(inode) + ']');
    }
    if (sockets.isEmpty())
        return std::nullopt;

    DIR *processes = opendir("/proc");
    if (!processes)
        return std::nullopt;
    std::optional<PortOwner> owner;
    while (!owner && !deadline.hasExpired()) {
        const dirent *entry = readdir(processes);
        if (!entry)
            break;
        bool isProcess = false;
        const qint64 processId = QByteArray(entry->d_name).toLongLong(&isProcess);
        if (!isProcess)
            continue;
        const QByteArray folder = QByteArrayLiteral("/proc/") + entry->d_name;
        if (holdsSocket(folder, sockets, deadline)) {
            const QString program = PortOwner::shownName(programOf(folder));
            if (!program.isEmpty())
                owner = PortOwner { program, processId };
        }
    }
    closedir(processes);
    return owner;
}

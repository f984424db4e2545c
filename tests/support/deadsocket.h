#ifndef NOLU_TEST_DEADSOCKET_H
#define NOLU_TEST_DEADSOCKET_H

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A socket file with nobody behind it, as a killed instance leaves it.
inline bool leaveDeadSocket(const QString &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
    const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    close(fd);
    return bound && QFileInfo::exists(path);
}

#endif // NOLU_TEST_DEADSOCKET_H

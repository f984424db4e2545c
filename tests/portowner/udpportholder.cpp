// Helper of tst_portowner.
//   hold 4|6    binds a UDP socket on loopback (127.0.0.1 or ::1) to a port
//               the system picks, prints the port and keeps the socket until
//               its standard input closes
//   ask PORT    prints "<program> <process id>" of the port's holder as
//               this process's user may see it, or "unknown"
#include "portowner_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int hold(bool ipv6)
{
    const int socketFd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    if (socketFd < 0)
        return 1;
    sockaddr_storage address {};
    socklen_t length = 0;
    if (ipv6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in4;
    }
    if (bind(socketFd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || getsockname(socketFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 1;
    const in_port_t port = ipv6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                                : reinterpret_cast<sockaddr_in *>(&address)->sin_port;
    std::printf("%u\n", unsigned(ntohs(port)));
    std::fflush(stdout);
    char buffer[64];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) { }
    close(socketFd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0)
        return hold(std::strcmp(argv[2], "6") == 0);
    if (argc == 3 && std::strcmp(argv[1], "ask") == 0) {
        const std::optional<PortOwner> owner = PortOwnerLinux().udpPortOwner(quint16(std::atoi(argv[2])));
        if (owner)
            std::printf("%s %lld\n", owner->program.toUtf8().constData(), static_cast<long long>(owner->processId));
        else
            std::printf("unknown\n");
        return 0;
    }
    std::fprintf(stderr, "usage: %s hold 4|6 | ask PORT\n", argv[0]);
    return 2;
}

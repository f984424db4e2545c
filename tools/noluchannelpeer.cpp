// nolu-channel-peer: stands in for the client side of the window
// information channel on one machine. It serves xrdp's channel socket of a
// display, answers the program's Announce 47 with Acknowledge, prints every
// message it receives, and sends the commands given on its command line
// (once the channel is up) and on its standard input.
#include "channelmessages.h"
#include "channelpeercommands.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char *DefaultSocketFolder = "/run/xrdp/sockdir";
// The program sends Text of any length; more than this is not a message.
constexpr std::size_t MaxOutgoingSize = 16u << 20;

void usage()
{
    std::fprintf(stderr,
                 "usage: nolu-channel-peer [--display N] [--socket-dir DIR] [COMMAND]...\n"
                 "Serves DIR/xrdpapi_N (default: the display of $DISPLAY in %s).\n"
                 "Commands, on the command line (one per argument) or one per line on stdin:\n"
                 "  char C | code N [release] [alt] | text WORDS | request\n",
                 DefaultSocketFolder);
}

bool sendAll(int fd, const ChannelMessage::Bytes &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += std::size_t(sent);
    }
    return true;
}

bool readExactly(int fd, void *data, std::size_t size)
{
    auto *at = static_cast<std::uint8_t *>(data);
    while (size > 0) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 2000) <= 0)
            return false;
        const ssize_t got = ::recv(fd, at, size, 0);
        if (got <= 0)
            return false;
        at += got;
        size -= std::size_t(got);
    }
    return true;
}

// Reads the library's open request and accepts it when it names our channel.
bool acceptOpen(int client)
{
    std::uint32_t head[3] = {};
    if (!readExactly(client, head, sizeof head) || head[2] > 64 || head[0] != 16 + head[2])
        return false;
    std::string name(head[2], '\0');
    std::uint32_t flags = 0;
    if (!readExactly(client, name.data(), name.size()) || !readExactly(client, &flags, sizeof flags))
        return false;
    const std::uint32_t answer = name == ChannelMessage::ChannelName ? 0 : 1;
    sendAll(client, ChannelMessage::Bytes(reinterpret_cast<const std::uint8_t *>(&answer),
                                          reinterpret_cast<const std::uint8_t *>(&answer) + 4));
    std::printf("channel %s opened\n", name.c_str());
    return answer == 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string folder = DefaultSocketFolder;
    const char *display = std::getenv("DISPLAY");
    std::string displayNumber;
    if (display && std::strchr(display, ':'))
        displayNumber = std::to_string(std::atoi(std::strchr(display, ':') + 1));
    std::deque<ChannelMessage::Bytes> pending;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--display" || arg == "--socket-dir") && i + 1 < argc) {
            (arg == "--display" ? displayNumber : folder) = argv[++i];
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            ChannelMessage::Bytes message;
            std::string error;
            if (!parsePeerCommand(arg, message, error)) {
                std::fprintf(stderr, "nolu-channel-peer: %s\n", error.c_str());
                usage();
                return 2;
            }
            pending.push_back(message);
        }
    }
    if (displayNumber.empty()) {
        usage();
        return 2;
    }

    const std::string path = folder + "/xrdpapi_" + displayNumber;
    ::mkdir(folder.c_str(), 0755);
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0) {
        std::fprintf(stderr, "nolu-channel-peer: cannot serve %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::printf("serving %s\n", path.c_str());
    std::fflush(stdout);

    int client = -1;
    bool acknowledged = false;
    bool inputOpen = true;
    ChannelMessage::Framer framer(MaxOutgoingSize);
    std::string input;
    for (;;) {
        pollfd fds[3] = {{listener, POLLIN, 0}, {client, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0 && acceptOpen(accepted)) {
                if (client >= 0)
                    ::close(client);
                client = accepted;
                acknowledged = false;
                framer.clear();
            } else if (accepted >= 0) {
                ::close(accepted);
            }
        }
        if (client >= 0 && fds[1].revents) {
            std::uint8_t chunk[4096];
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) {
                std::printf("channel closed by the program\n");
                ::close(client);
                client = -1;
            } else {
                for (const ChannelMessage::Bytes &message : framer.feed(chunk, std::size_t(got))) {
                    std::printf("< %s\n", describeMessage(message).c_str());
                    if (message[0] == ChannelMessage::Announce
                        && ChannelMessage::readU32(message.data() + 4) == ChannelMessage::AnnounceOpened) {
                        sendAll(client, ChannelMessage::acknowledge());
                        std::printf("> Acknowledge\n");
                        acknowledged = true;
                    }
                }
            }
        }
        if (fds[2].revents) {
            // Raw reads: a buffered stream would keep lines that poll no
            // longer announces.
            char chunk[1024];
            const ssize_t got = ::read(0, chunk, sizeof chunk);
            if (got <= 0)
                inputOpen = false;
            else
                input.append(chunk, std::size_t(got));
            std::size_t end;
            while ((end = input.find('\n')) != std::string::npos) {
                const std::string line = input.substr(0, end);
                input.erase(0, end + 1);
                if (line.empty())
                    continue;
                ChannelMessage::Bytes message;
                std::string error;
                if (parsePeerCommand(line, message, error))
                    pending.push_back(message);
                else
                    std::printf("? %s\n", error.c_str());
            }
        }
        while (client >= 0 && acknowledged && !pending.empty()) {
            sendAll(client, pending.front());
            std::printf("> sent %zu bytes\n", pending.front().size());
            pending.pop_front();
        }
        std::fflush(stdout);
    }
    ::unlink(path.c_str());
    return 0;
}

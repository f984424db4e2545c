// nolu-channel-peer: stands in for the client side of the window
// information channel on one machine. It serves xrdp's channel socket of a
// display, answers the program's Announce 47 with Acknowledge, prints every
// message it receives, and sends the commands given on its command line
// (once the channel is up) and on its standard input.
#include "channelmessages.h"
#include "channelpeercommands.h"
#include "channelserversocket_linux.h"
#include "xrdpsockets_linux.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t endRequested = 0;

// The program sends Text of any length; more than this is not a message.
constexpr std::size_t MaxOutgoingSize = 16u << 20;

void usage()
{
    std::fprintf(stderr,
                 "usage: nolu-channel-peer [--display N] [--socket-dir DIR] [COMMAND]...\n"
                 "Serves DIR/xrdpapi_N (default: the display of $DISPLAY, in xrdp's shared\n"
                 "socket folder and in the user's own, as xrdp 0.9 and 0.10 have them).\n"
                 "Commands, on the command line (one per argument) or one per line on stdin:\n"
                 "  char C | code N [release] [alt] | text WORDS | request\n");
}

bool sendAll(int fd, const ChannelMessage::Bytes &bytes)
{
    return ChannelServerSocket::writeAll(fd, bytes.data(), bytes.size());
}

// Reads the library's open request and accepts it when it names our channel.
bool acceptOpen(int client)
{
    std::string name;
    if (!ChannelServerSocket::readOpenRequest(client, name))
        return false;
    const bool accepted = name == ChannelMessage::ChannelName;
    ChannelServerSocket::answerOpen(client, accepted);
    std::printf("channel %s opened\n", name.c_str());
    return accepted;
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    std::string folder;
    const int display = XrdpSockets::displayOfEnvironment();
    std::string displayNumber = display >= 0 ? std::to_string(display) : std::string();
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

    std::vector<std::string> paths;
    if (folder.empty())
        paths = XrdpSockets::channelSocketPaths(std::atoi(displayNumber.c_str()));
    else
        paths.push_back(folder + "/xrdpapi_" + displayNumber);
    // Folders it makes get xrdp's own modes, and go again when it ends, so
    // that an xrdp started afterwards finds the machine as it left it.
    std::vector<std::string> madeFolders;
    ChannelServerSocket::Listeners listeners;
    for (const std::string &path : paths) {
        if (folder.empty() ? !XrdpSockets::prepareFolders(path, madeFolders)
                           : ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "nolu-channel-peer: cannot make the folder of %s: %s\n", path.c_str(),
                         std::strerror(errno));
            continue;
        }
        if (!listeners.listenAt(path, 1)) {
            std::fprintf(stderr, "nolu-channel-peer: cannot serve %s: %s\n", path.c_str(), std::strerror(errno));
            continue;
        }
        std::printf("serving %s\n", path.c_str());
    }
    if (listeners.empty()) {
        XrdpSockets::removeFolders(madeFolders);
        return 1;
    }
    std::fflush(stdout);
    struct sigaction ending{};
    ending.sa_handler = [](int) { endRequested = 1; };
    sigaction(SIGINT, &ending, nullptr);
    sigaction(SIGTERM, &ending, nullptr);

    int client = -1;
    bool acknowledged = false;
    bool inputOpen = true;
    ChannelMessage::Framer framer(MaxOutgoingSize);
    std::string input;
    while (!endRequested) {
        std::vector<pollfd> fds{{client, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        for (const ChannelServerSocket::Listeners::Listener &listener : listeners.all())
            fds.push_back({listener.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            const int accepted = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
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
        if (client >= 0 && fds[0].revents) {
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
        if (fds[1].revents) {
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
    listeners.closeAll();
    XrdpSockets::removeFolders(madeFolders);
    return 0;
}

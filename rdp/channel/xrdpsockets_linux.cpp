/*
 * Builds a display's xrdp socket paths, the shared folder's before the one under this user's own
 * folder of /run/xrdp, and makes or removes the folders above a socket path.
 */
#include "xrdpsockets_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace XrdpSockets {

namespace {

constexpr const char *RuntimeFolder = "/run/xrdp";
constexpr const char *SharedFolder = "/run/xrdp/sockdir";

std::string userFolder()
{
    return std::string(RuntimeFolder) + "/" + std::to_string(::getuid());
}

mode_t modeOf(const std::string &folder)
{
    if (folder == SharedFolder)
        return 03777;
    if (folder == RuntimeFolder)
        return 0755;
    return 0700;
}

} // namespace

int displayOfEnvironment()
{
    const char *display = std::getenv("DISPLAY");
    const char *colon = display ? std::strrchr(display, ':') : nullptr;
    // Only a digit right after the last colon counts: ":10.0" gives 10, since atoi stops at the
    // dot; "host:" or an unset DISPLAY gives -1.
    if (!colon || colon[1] < '0' || colon[1] > '9')
        return -1;
    return std::atoi(colon + 1);
}

std::vector<std::string> channelSocketPaths(int display)
{
    const std::string name = "/xrdpapi_" + std::to_string(display);
    return {SharedFolder + name, userFolder() + name};
}

std::vector<std::string> transportSocketPaths(int display)
{
    const std::string name = "/xrdp_chansrv_socket_" + std::to_string(display);
    return {SharedFolder + name, userFolder() + name};
}

bool prepareFolders(const std::string &socketPath, std::vector<std::string> &made)
{
    std::vector<std::string> chain;
    // Walks up until the path is shorter than /run/xrdp, outermost first: /run/xrdp/1000/sock
    // yields /run/xrdp, then /run/xrdp/1000.
    for (std::string folder = socketPath.substr(0, socketPath.rfind('/'));
         folder.size() >= std::strlen(RuntimeFolder); folder = folder.substr(0, folder.rfind('/')))
        chain.insert(chain.begin(), folder);
    for (const std::string &folder : chain) {
        if (::mkdir(folder.c_str(), 0700) == 0) {
            // The mode given to mkdir passes through the umask and cannot
            // carry the sticky and set-group bits.
            ::chmod(folder.c_str(), modeOf(folder));
            made.push_back(folder);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return true;
}

void removeFolders(const std::vector<std::string> &made)
{
    // Innermost first, so each parent is empty by its turn; rmdir leaves a folder that still holds
    // anything.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        ::rmdir(folder->c_str());
}

} // namespace XrdpSockets

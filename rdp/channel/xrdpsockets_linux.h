#ifndef NOLU_XRDPSOCKETS_LINUX_H
#define NOLU_XRDPSOCKETS_LINUX_H

#include <string>
#include <vector>

// Where xrdp's channel library meets the channel server of a display: xrdp
// 0.9 keeps the sockets in one folder shared by all users, 0.10 in a folder
// of each user's own.
namespace XrdpSockets {

// The display number of $DISPLAY, -1 when it has none.
int displayOfEnvironment();
// The 0.9 path first, then the 0.10 path of this process's user.
std::vector<std::string> channelSocketPaths(int display);
// Where the channel server of a display waits for xrdp's connection, in the
// same order. It listens there only while no client is connected, and
// makes the socket anew each time a client leaves.
std::vector<std::string> transportSocketPaths(int display);

// Makes the missing folders above `socketPath` with the modes xrdp gives
// them (/run/xrdp 0755, the shared folder 3777 so that every user's channel
// server can make its socket, a user's folder 0700), so that an xrdp started
// later finds them as it would have made them. Returns the folders made,
// outermost first; false when a folder cannot be made.
bool prepareFolders(const std::string &socketPath, std::vector<std::string> &made);
// Removes the folders that prepareFolders() made, where they are empty.
void removeFolders(const std::vector<std::string> &made);

} // namespace XrdpSockets

#endif // NOLU_XRDPSOCKETS_LINUX_H

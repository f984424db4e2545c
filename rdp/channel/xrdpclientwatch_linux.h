#ifndef NOLU_XRDPCLIENTWATCH_LINUX_H
#define NOLU_XRDPCLIENTWATCH_LINUX_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Counts the remote clients that left a display's xrdp session. xrdp's
// channel server listens at its transport socket only while no client is
// connected: it removes the socket file when a client comes and makes it
// anew when the client leaves, so each new socket file is one departure.
// The watch is an inotify descriptor on the socket folders, read without
// blocking when asked; nothing runs in between. Not thread-safe.
class XrdpClientWatch
{
public:
    XrdpClientWatch() = default;
    XrdpClientWatch(const XrdpClientWatch &) = delete;
    XrdpClientWatch &operator=(const XrdpClientWatch &) = delete;
    ~XrdpClientWatch();

    // The departures since the first call; a folder that did not exist yet
    // is watched from the call that finds it. An overflowing event queue,
    // which may have swallowed a departure, counts as one.
    std::uint64_t departures();

private:
    void watchFolders();
    void readEvents();
    void forget(int watch);

    int m_inotify = -1;
    bool m_failed = false;
    std::string m_socketName;
    std::vector<std::string> m_unwatched;
    // The folders watched, by watch descriptor. A folder removed (xrdp
    // gone) is looked for again.
    std::vector<std::pair<int, std::string>> m_watched;
    std::uint64_t m_departures = 0;
};

#endif // NOLU_XRDPCLIENTWATCH_LINUX_H

/*
 * Counts xrdp client departures by watching, through a non-blocking inotify descriptor, the
 * folders that hold a display's transport socket for a newly created or moved-in file of that
 * socket's name. departures() sets the watch up on its first call, then drains queued events with
 * readEvents() and retries the folders not yet watched with watchFolders(). forget() puts a folder
 * whose watch the kernel dropped back on the unwatched list, so a later call tries it again.
 */
#include "xrdpclientwatch_linux.h"

#include "xrdpsockets_linux.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

XrdpClientWatch::~XrdpClientWatch()
{
    if (m_inotify >= 0)
        ::close(m_inotify);
}

std::uint64_t XrdpClientWatch::departures()
{
    if (m_failed)
        return 0;
    if (m_inotify < 0) {
        const int display = XrdpSockets::displayOfEnvironment();
        // Without a display number, or when inotify cannot be made, m_failed is set and every
        // later call returns 0 without trying again.
        m_inotify = display < 0 ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_inotify < 0) {
            m_failed = true;
            return 0;
        }
        for (const std::string &path : XrdpSockets::transportSocketPaths(display))
            m_unwatched.push_back(path.substr(0, path.rfind('/')));
        const std::string first = XrdpSockets::transportSocketPaths(display).front();
        m_socketName = first.substr(first.rfind('/') + 1);
    }
    // Events are drained before new watches are added, so a folder first watched in this call
    // reports its files from the next call on.
    readEvents();
    watchFolders();
    return m_departures;
}

void XrdpClientWatch::watchFolders()
{
    for (auto folder = m_unwatched.begin(); folder != m_unwatched.end();) {
        const int watch = ::inotify_add_watch(m_inotify, folder->c_str(), IN_CREATE | IN_MOVED_TO);
        if (watch < 0) {
            ++folder;
            continue;
        }
        m_watched.emplace_back(watch, *folder);
        folder = m_unwatched.erase(folder);
    }
}

void XrdpClientWatch::forget(int watch)
{
    for (auto watched = m_watched.begin(); watched != m_watched.end(); ++watched) {
        if (watched->first == watch) {
            m_unwatched.push_back(watched->second);
            m_watched.erase(watched);
            return;
        }
    }
}

void XrdpClientWatch::readEvents()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t size = ::read(m_inotify, buffer, sizeof buffer);
        if (size <= 0)
            return; // EAGAIN: nothing more queued
        // Each event is a header followed by len bytes of name, so a header and a 32-byte name put
        // the next event 32 bytes past the header's end; the loop stops once less than a header
        // remains.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                ++m_departures;
            else if (event->mask & IN_IGNORED)
                forget(event->wd);
            else if (event->len > 0 && std::strcmp(event->name, m_socketName.c_str()) == 0)
                ++m_departures; // the kernel ends the name with at least one NUL
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
}

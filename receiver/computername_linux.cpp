#include "computername.h"

#include <climits>
#include <unistd.h>

// The host name up to its first dot: the short name a network neighbourhood
// shows, like the NetBIOS name on Windows.
std::string computerNameUtf8()
{
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer - 1) != 0)
        return std::string();
    const std::string host(buffer);
    return host.substr(0, host.find('.'));
}

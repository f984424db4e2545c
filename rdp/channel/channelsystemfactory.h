#ifndef NOLU_CHANNELSYSTEMFACTORY_H
#define NOLU_CHANNELSYSTEMFACTORY_H

#include "channelsystem.h"

#include <memory>

namespace Rdp {

// The remote desktop services of the system this process runs on.
std::shared_ptr<ChannelSystem> createChannelSystem();

} // namespace Rdp

#endif // NOLU_CHANNELSYSTEMFACTORY_H

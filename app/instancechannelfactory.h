#ifndef NOLU_INSTANCECHANNELFACTORY_H
#define NOLU_INSTANCECHANNELFACTORY_H

#include "instancechannel.h"

#include <memory>
#include <string>

// The channel of this platform for the instance id.
std::unique_ptr<InstanceChannel> createInstanceChannel(const std::u16string &id);

#endif // NOLU_INSTANCECHANNELFACTORY_H

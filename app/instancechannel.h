#ifndef NOLU_INSTANCECHANNEL_H
#define NOLU_INSTANCECHANNEL_H

#include <functional>
#include <memory>
#include <string>

// How two starts of the program in one user session meet: the first one
// listens, a later one hands it a short text and ends. Plain C++ so that the
// Windows adapter stays free of toolkit types.
class InstanceChannel
{
public:
    typedef std::function<void(const std::u16string &message)> MessageHandler;

    virtual ~InstanceChannel() = default;

    // Hands the message to the first instance, waiting at most timeoutMs
    // milliseconds; true when that instance took it.
    virtual bool deliver(const std::u16string &message, int timeoutMs) = 0;

    // Makes this process the instance that later starts find. The handler is
    // called on the calling (GUI) thread once for every message delivered.
    virtual void listen(MessageHandler handler) = 0;
};

#endif // NOLU_INSTANCECHANNEL_H

#ifndef NOLU_AUTOSTART_H
#define NOLU_AUTOSTART_H

// Whether this executable starts when the user logs on. Plain C++ so that the
// Windows adapter stays free of toolkit types.
class Autostart
{
public:
    enum State {
        NotRegistered = -1, // nothing, something unreadable, or another program
        Unknown = 0,        // the registration or this executable's path cannot be read
        Registered = 1      // this executable, by its full path
    };

    virtual ~Autostart() = default;

    virtual State state() = 0;
    // Registers this executable or removes the registration. Failures are
    // not reported: state() tells what came of it.
    virtual void setEnabled(bool enable) = 0;
};

#endif // NOLU_AUTOSTART_H

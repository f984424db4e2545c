#ifndef NOLU_PORTOWNER_H
#define NOLU_PORTOWNER_H

#include <QString>

#include <optional>

// The program that holds a UDP port on this computer.
struct PortOwner
{
    QString program; // the executable's file name, cleaned by shownName()
    qint64 processId = 0;

    // Longest program name shown, in characters; a longer one is cut.
    static constexpr int MaxProgramLength = 64;
    // A name the system gives, fit to show: control characters dropped and
    // the length bounded. Any program may choose its name, so this is
    // still outside input and shown as plain text only.
    static QString shownName(const QString &systemName);
};

// Asks the system which program holds a UDP port. Blocks, bounded in time;
// called off the GUI thread, one call at a time per object.
class PortOwnerLookup
{
public:
    virtual ~PortOwnerLookup() = default;
    // Nothing when the port is free or the system does not tell this
    // program who holds it (another user's program).
    virtual std::optional<PortOwner> udpPortOwner(quint16 port) = 0;

    // milliseconds a lookup may take
    static constexpr int TimeoutMs = 1000;
};

#endif // NOLU_PORTOWNER_H

#ifndef NOLU_STARTUPMESSAGE_H
#define NOLU_STARTUPMESSAGE_H

#include <QString>

#include <optional>

// The text a start hands to the running instance: the word "open", a blank,
// and the starting program's version as major "." minor, e.g. "open 3.2 ".
namespace StartupMessage {

// The version as one number, (major & 15) * 16 + (minor & 15); 0 when the
// message has no well-formed version. Nothing when it is no "open" message.
std::optional<int> openedVersion(const QString &message);

} // namespace StartupMessage

#endif // NOLU_STARTUPMESSAGE_H

#ifndef NOLU_PAIRINGKEY_H
#define NOLU_PAIRINGKEY_H

#include <QString>

// Where the settings store keeps a device's pairing: one key segment under
// the group "pairedDevices" per device id, and one id per segment.
//
// The store gives some characters a meaning of their own: "/" and "\" split
// groups (leading, trailing and doubled ones vanish), and on Windows, where
// the store is the registry, names ignore case. An id that went into a key
// unchanged could therefore land on another id's key ("abc/" on "abc", "ABC"
// on "abc"). So every character outside a small set that means nothing to
// any store is written as "%" and two upper-case hex digits of its code
// (code units above 0xFF as "%u" and four), "%" itself included. Ids made of
// lower-case ASCII letters, digits and the other printable ASCII characters
// keep the key they always had.
namespace PairingKey {

// Registry value names hold at most this many characters; the same bound
// applies everywhere so that a pairing means the same on every system.
constexpr int MaxLength = 16383;

// The key segment of an id; empty when the id cannot be stored exactly (the
// empty id, or one whose segment would be too long).
QString fromId(const QString &id);

// The id whose segment this is; a null string when the segment is not one
// that fromId writes (a key of an older version, or one edited by hand).
QString toId(const QString &segment);

} // namespace PairingKey

#endif // NOLU_PAIRINGKEY_H

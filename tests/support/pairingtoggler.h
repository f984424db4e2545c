#ifndef NOLU_TEST_PAIRINGTOGGLER_H
#define NOLU_TEST_PAIRINGTOGGLER_H

#include <QString>

struct ReceiverSetup;

// The child side of the pairing kill test: the real window with its
// receiver, phones on loopback that make themselves known, and pairing
// toggled through the device list's buttons as a user clicks them.
//
// It prints one line per step on standard output, flushed at once:
//   "ready"                  every phone's row shows
//   "toggling <id> <0|1>"    about to click; 1 pairs, 0 unpairs
//   "toggled <id> <0|1>"     the click returned: the store was written
// and ends with status 0 after `toggles` clicks, or 1 when a row or a
// button does not behave.
namespace PairingToggler {

constexpr int PhoneCount = 8;
inline QString phoneId(int index)
{
    return QStringLiteral("phone-%1").arg(index);
}

// Needs a QApplication; the settings identity is the program's own.
int run(const ReceiverSetup &setup, int toggles, quint32 seed);

} // namespace PairingToggler

#endif // NOLU_TEST_PAIRINGTOGGLER_H

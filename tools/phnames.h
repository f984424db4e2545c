#ifndef NOLU_PHNAMES_H
#define NOLU_PHNAMES_H

#include <QString>
#include <QStringList>

// Names for the device's key and gesture codes, as a user types them.
namespace PhNames {

// A PH::VirtualKey or PH::GestureKind by name ("enter", "PageUp",
// "KeyPageUp"; case does not matter) or by number; -1 if it is neither.
// Numbers are checked against the wire field's range only, so that codes
// without a name can be sent too.
int virtualKey(const QString &word);
int gesture(const QString &word);

// "name=code" pairs for the help text.
QStringList virtualKeyNames();
QStringList gestureNames();

} // namespace PhNames

#endif // NOLU_PHNAMES_H

#ifndef NOLU_DEVICECOMMANDLINE_H
#define NOLU_DEVICECOMMANDLINE_H

#include "deviceoptions.h"

#include <QString>
#include <QStringList>

// Reads nolu-device's command line. Options and actions may be mixed; an
// action takes a fixed number of words after it, so "move 4 -2" is not
// mistaken for an option.
class DeviceCommandLine
{
public:
    enum Outcome { Run, Help, UsageError };

    // arguments: without the program name.
    Outcome parse(const QStringList &arguments);

    const DeviceOptions &options() const { return parsed; }
    // Why the command line was refused, for UsageError.
    QString error() const { return problem; }

    static QString helpText();

private:
    bool parseOption(const QString &name, const QString &value);
    bool parseAction(const QString &name, const QStringList &words);
    bool fail(const QString &message);

    DeviceOptions parsed;
    QString problem;
};

#endif // NOLU_DEVICECOMMANDLINE_H

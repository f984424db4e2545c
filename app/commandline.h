#ifndef NOLU_COMMANDLINE_H
#define NOLU_COMMANDLINE_H

#include <QString>
#include <QStringList>

// What a start of the program was asked for on its command line. The
// program takes no options of its own; it answers --help and --version
// without becoming, or talking to, the running instance.
struct CommandLineRequest
{
    enum Action {
        Run,         // no argument: start, or hand over to the running instance
        ShowHelp,    // print text on standard output, exit 0
        ShowVersion, // print text on standard output, exit 0
        Reject       // print text on standard error, exit UsageErrorExitCode
    };

    // the exit status of a start with arguments it does not understand
    static constexpr int UsageErrorExitCode = 2;

    Action action = Run;
    QString text;
};

// arguments: the whole command line, the program's name first.
CommandLineRequest parseCommandLine(const QStringList &arguments);

#endif // NOLU_COMMANDLINE_H

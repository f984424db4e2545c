#include "commandline.h"

#include "noluversion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

const QString ProgramVersion = QLatin1String(NoluVersion::Text);

QString programName(const QStringList &arguments)
{
    const QString name = arguments.isEmpty() ? QString() : QFileInfo(arguments.first()).fileName();
    return name.isEmpty() ? QStringLiteral("nolu") : name;
}

} // namespace

CommandLineRequest parseCommandLine(const QStringList &arguments)
{
    const QString program = programName(arguments);
    QCommandLineParser parser;
    // "-platform" is one unknown option, not eight unknown letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QCoreApplication::translate("CommandLine",
                                    "Lets phones on the local network act as this computer's mouse and keyboard.\n"
                                    "Without options it starts in the system tray, or brings the running\n"
                                    "receiver's window to the front."));
    // Not addHelpOption(): it brings --help-all, which lists the toolkit's
    // options, and this program takes none of them.
    const QCommandLineOption help({ QStringLiteral("h"), QStringLiteral("help") },
                                  QCoreApplication::translate("CommandLine", "Displays this help."));
    parser.addOption(help);
    const QCommandLineOption version = parser.addVersionOption();

    CommandLineRequest request;
    if (!parser.parse(arguments)) {
        request.action = CommandLineRequest::Reject;
        request.text = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        // Before --help and --version: "nolu --version extra" is a mistake
        // to point out, not a question to answer.
        request.action = CommandLineRequest::Reject;
        request.text = QCoreApplication::translate("CommandLine", "Unexpected argument '%1'.")
                           .arg(parser.positionalArguments().first());
    } else if (parser.isSet(help)) {
        request.action = CommandLineRequest::ShowHelp;
        // The parser would name the program by the path it was started
        // with; the name alone reads better in a terminal.
        QString text = parser.helpText();
        const qsizetype usageEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, usageEnd, QStringLiteral("Usage: %1 [options]").arg(program));
        request.text = text;
    } else if (parser.isSet(version)) {
        request.action = CommandLineRequest::ShowVersion;
        request.text = QStringLiteral("%1 %2\n").arg(program, ProgramVersion);
    }
    if (request.action == CommandLineRequest::Reject)
        request.text = QStringLiteral("%1: %2\n").arg(program, request.text)
            + QCoreApplication::translate("CommandLine", "Try '%1 --help' for the options it takes.\n").arg(program);
    return request;
}

// nolu-device: a command-line device speaking the phone's side of the wire
// protocol. See --help.

#include "datagrambuilder.h"
#include "devicecommandline.h"
#include "devicesession.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    DeviceCommandLine commandLine;
    switch (commandLine.parse(app.arguments().mid(1))) {
    case DeviceCommandLine::Help:
        std::fputs(DeviceCommandLine::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case DeviceCommandLine::UsageError:
        std::fprintf(stderr, "nolu-device: %s\nTry nolu-device --help.\n",
                     commandLine.error().toLocal8Bit().constData());
        return ExitUsage;
    case DeviceCommandLine::Run:
        break;
    }

    const DeviceOptions &options = commandLine.options();
    const QVector<QByteArray> datagrams = DatagramBuilder(options).build(options.actions);
    DeviceSession session(options, datagrams, stdout, stderr);
    // Queued: the session may finish before the event loop runs.
    QObject::connect(&session, &DeviceSession::finished, &app, &QCoreApplication::exit, Qt::QueuedConnection);
    if (!session.start())
        return ExitFailure;
    return app.exec();
}

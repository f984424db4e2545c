// The pairing toggler as a program of its own, for the kill test to start
// and kill.
#include "kesto.h"
#include "loopback.h"
#include "pairingtoggler.h"
#include "recordinginputsystem.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QApplication::setApplicationName(QStringLiteral("Nolu"));
    const QStringList arguments = QApplication::arguments();
    const int toggles = arguments.value(arguments.indexOf(QStringLiteral("--toggles")) + 1).toInt();
    const quint32 seed = arguments.value(arguments.indexOf(QStringLiteral("--seed")) + 1).toUInt();
    ReceiverSetup setup;
    setup.port = freeUdpPort();
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    return PairingToggler::run(setup, toggles, seed);
}

#include "receiver.h"

#include <QApplication>
#include <QHostAddress>

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QApplication::setOrganizationDomain(QStringLiteral("nolu.app"));
    QApplication::setApplicationName(QStringLiteral("Nolu"));
    QApplication app(argc, argv);

    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
    qRegisterMetaType<QHostAddress>("QHostAddress");

    Receiver receiver;
    QObject::connect(&receiver, &Receiver::communicationError, &app, [](const QString &message) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        QCoreApplication::exit(1);
    }, Qt::QueuedConnection);
    receiver.start();
    return app.exec();
}

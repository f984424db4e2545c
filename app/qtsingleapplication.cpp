#include "qtsingleapplication.h"

#include "instancechannelfactory.h"

QtSingleApplication::QtSingleApplication(const QString &id, const QString &startMessage, int &argc, char **argv)
    : QApplication(argc, argv)
    , instanceId(id)
    , message(startMessage)
    , channel(createInstanceChannel(id.toStdU16String()))
{
    if (channel->deliver(message.toStdU16String(), DeliveryTimeoutMs)) {
        running = true;
        return;
    }
    channel->listen([this](const std::u16string &received) {
        Q_EMIT messageReceived(QString::fromStdU16String(received));
    });
}

QtSingleApplication::~QtSingleApplication() = default;

#include "statusnotifierwatcher.h"

#include <QDBusMessage>

namespace {

const QString ServiceName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString ObjectPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

StatusNotifierWatcher::StatusNotifierWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , bus(bus)
{
    published = this->bus.registerObject(ObjectPath, this,
                                         QDBusConnection::ExportScriptableContents
                                             | QDBusConnection::ExportAllProperties)
        && this->bus.registerService(ServiceName);
}

StatusNotifierWatcher::~StatusNotifierWatcher()
{
    if (!bus.isConnected())
        return;
    bus.unregisterService(ServiceName);
    bus.unregisterObject(ObjectPath);
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString &service)
{
    // An item may give its object path alone; then it is its sender's.
    const QString item = service.startsWith(QLatin1Char('/')) && calledFromDBus() ? message().service() + service
                                                                                   : service;
    registered << item;
    Q_EMIT StatusNotifierItemRegistered(item);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString &)
{
    Q_EMIT StatusNotifierHostRegistered();
}

#ifndef NOLU_TEST_STATUSNOTIFIERWATCHER_H
#define NOLU_TEST_STATUSNOTIFIERWATCHER_H

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

// The system tray of a desktop that has no panel, as status-notifier items
// see it: the watcher service, with a host said to be there. Qt offers a
// tray icon on such a bus, and an application that registers one shows up
// in items().
class StatusNotifierWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    // Publishes the watcher on bus; isValid() says whether that worked.
    explicit StatusNotifierWatcher(const QDBusConnection &bus, QObject *parent = nullptr);
    ~StatusNotifierWatcher() override;

    bool isValid() const { return published; }
    QStringList items() const { return registered; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString &service);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QDBusConnection bus;
    QStringList registered;
    bool published = false;
};

#endif // NOLU_TEST_STATUSNOTIFIERWATCHER_H

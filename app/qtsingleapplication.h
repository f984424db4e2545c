#ifndef NOLU_QTSINGLEAPPLICATION_H
#define NOLU_QTSINGLEAPPLICATION_H

#include <QApplication>
#include <QString>

#include <memory>

class InstanceChannel;

// The application object of a program that runs once per user session. The
// constructor hands its message to an instance of the same id if one runs
// (isRunning() then tells the caller to end); otherwise this instance is the
// first and receives the messages of every later start.
class QtSingleApplication : public QApplication
{
    Q_OBJECT

public:
    // milliseconds a start waits for the running instance to take its message
    static constexpr int DeliveryTimeoutMs = 5000;

    QtSingleApplication(const QString &id, const QString &message, int &argc, char **argv);
    ~QtSingleApplication() override;

    bool isRunning() const { return running; }
    QString id() const { return instanceId; }

Q_SIGNALS:
    void messageReceived(QString message);

private:
    const QString instanceId;
    const QString message;
    bool running = false;
    std::unique_ptr<InstanceChannel> channel;
};

#endif // NOLU_QTSINGLEAPPLICATION_H

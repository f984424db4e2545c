#ifndef NOLU_REMOTEDESKTOPSESSION_LINUX_H
#define NOLU_REMOTEDESKTOPSESSION_LINUX_H

#include "inputsystem.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class ClockTimer;
class MonotonicClock;
class QDBusPendingCallWatcher;
class QDBusServiceWatcher;

// Asks the desktop portal for a remote desktop session with a keyboard and a
// pointer, without ever waiting for an answer: the user may take minutes to
// approve. From interface version 2 on the grant is kept as a restore token
// in the settings store, so that later starts do not ask again; version 1
// asks at every start. A refusal that comes faster than anyone can read the
// dialog is the portal's own, not the user's: the session is asked for again
// a few times, ever later, before the refusal stands. From version 2 on, and
// where libei is installed, the started session also opens a direct
// connection to the compositor's input server (ConnectToEIS), after which the
// portal's notify calls are refused: input then goes through that socket.
// Lives in the thread that creates it; its signal says when availability()
// or handle() changed.
class RemoteDesktopSession : public QObject
{
    Q_OBJECT

public:
    // The settings key of the restore token; removing it makes the next
    // start ask the user again.
    static const QString RestoreTokenKey;

    // The clock times the portal's answers and the waits before asking again.
    RemoteDesktopSession(const QDBusConnection &bus, std::shared_ptr<const MonotonicClock> clock,
                         QObject *parent = nullptr);
    ~RemoteDesktopSession() override;

    void start();

    Input::Availability availability() const { return state; }
    // The session's object path; empty until the session runs.
    QString handle() const { return state == Input::Availability::Ready ? sessionHandle : QString(); }
    // The socket to the compositor's input server, once, to the caller who
    // then owns it; -1 where the session has none and takes notify calls.
    int takeInputSocket();
    // The input connection the session opened has gone (the compositor
    // ended or lost it): the session ends, as when the portal closes it.
    void endLostInput();

Q_SIGNALS:
    void availabilityChanged();

private Q_SLOTS:
    void onRequestResponse(uint response, const QVariantMap &results);
    void onSessionClosed();
    void onServiceUnregistered(const QString &name);

private:
    enum class Step { None, CreateSession, SelectDevices, Start };

    void onProperties(QDBusPendingCallWatcher *call);
    void watchBackEnds();
    bool keepsGrants() const;
    void createSession();
    void selectDevices();
    void startSession();
    void connectToInputServer();
    void onInputServerAnswered(QDBusPendingCallWatcher *call);
    void request(Step step, const QString &method, const QList<QVariant> &arguments, QVariantMap options);
    void onRequestSent(QDBusPendingCallWatcher *call, const QString &expectedPath);
    void subscribe(const QString &requestPath);
    void unsubscribe();
    bool answeredQuickly() const;
    bool askAgainAfterQuickRefusal(uint response);
    void closeSession();
    void forgetSession();
    void finish(Input::Availability result);

    QDBusConnection bus;
    std::shared_ptr<const MonotonicClock> clock;
    std::unique_ptr<ClockTimer> askAgainTimer;
    QDBusServiceWatcher *portalWatcher = nullptr;
    Input::Availability state = Input::Availability::Waiting;
    Step step = Step::None;
    QString requestPath;   // the request whose Response is awaited
    QString sessionHandle;
    QString usedToken;     // the restore token the devices were selected with
    bool retried = false;  // a refused token has been dropped once already
    qint64 askedAt = 0;    // when the awaited request went out, on the clock
    int quickRefusals = 0; // refusals too quick to be the user's, so far
    int tokens = 0;        // handle tokens handed out so far
    uint interfaceVersion = 0;
    int inputSocket = -1;  // from ConnectToEIS, until taken
};

#endif // NOLU_REMOTEDESKTOPSESSION_LINUX_H

#ifndef NOLU_TERMINATIONSIGNALS_H
#define NOLU_TERMINATIONSIGNALS_H

#include <QObject>

// Turns the system's requests to end the program (on Linux SIGTERM, SIGINT,
// and SIGHUP when the desktop session ends) into a quit of the event loop,
// so that the program ends as it does from its menu: the window's and the
// channel's clean-up run, the closing Announce included. A second request
// while the first is being handled ends the program at once.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested();

private:
    void onSignalled();

    struct Private;
    Private *d;
};

#endif // NOLU_TERMINATIONSIGNALS_H

#include "terminationsignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};

// The handler may do nothing but write to a pipe; one per process.
int g_wakeWrite = -1;

void onTerminationSignal(int signalNumber)
{
    const char byte = char(signalNumber);
    (void)!::write(g_wakeWrite, &byte, 1);
}

} // namespace

struct TerminationSignals::Private
{
    int pipe[2] = {-1, -1};
    QSocketNotifier *notifier = nullptr;
    bool requested = false;
};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), d(new Private)
{
    if (g_wakeWrite >= 0 || ::pipe2(d->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_wakeWrite = d->pipe[1];
    d->notifier = new QSocketNotifier(d->pipe[0], QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, &TerminationSignals::onSignalled);
    struct sigaction action{};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : Handled)
        sigaction(signalNumber, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (d->notifier) {
        for (int signalNumber : Handled)
            std::signal(signalNumber, SIG_DFL);
        g_wakeWrite = -1;
        ::close(d->pipe[0]);
        ::close(d->pipe[1]);
    }
    delete d;
}

void TerminationSignals::onSignalled()
{
    char bytes[16];
    while (::read(d->pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (d->requested) {
        // Asked twice: the clean-up hangs, so the request is honoured as is.
        ::_exit(1);
    }
    d->requested = true;
    Q_EMIT terminationRequested();
}

#include "terminationsignals.h"

// For systems without termination signals: Windows ends a program with
// window messages that the toolkit already turns into a quit of the event
// loop, so there is nothing to add.
struct TerminationSignals::Private
{
};

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent), d(new Private)
{
}

TerminationSignals::~TerminationSignals()
{
    delete d;
}

void TerminationSignals::onSignalled()
{
}

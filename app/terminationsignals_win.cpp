#include "terminationsignals.h"

// Windows ends a program with window messages that the toolkit already turns
// into a quit of the event loop; there is nothing to add.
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

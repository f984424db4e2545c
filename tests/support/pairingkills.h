#ifndef NOLU_TEST_PAIRINGKILLS_H
#define NOLU_TEST_PAIRINGKILLS_H

#include <QString>
#include <QStringList>

#include <functional>

// The parent side of the pairing kill test: starts the toggler
// (pairingtoggler.h) again and again and kills it without warning at random
// moments (SIGKILL, TerminateProcess), while starting and while it clicks,
// until the clicks it confirmed add up to the number asked for. After every
// kill the settings store must still be whole and hold every pairing that was
// confirmed before it; only the click under way may have gone either way.
namespace PairingKills {

struct Result
{
    int runs = 0;
    int kills = 0;
    int killsWhileStarting = 0;
    int confirmed = 0;
    qint64 longestStartMs = 0; // a start until "ready", after a kill
    QStringList failures;
};

// Says what is wrong with the store as a whole, or nothing.
using StoreCheck = std::function<QString()>;

// `arguments` start the toggler; "--toggles N --seed S" are added.
Result run(const QString &program, const QStringList &arguments, int toggles, quint32 seed,
           const StoreCheck &checkStore);

} // namespace PairingKills

#endif // NOLU_TEST_PAIRINGKILLS_H

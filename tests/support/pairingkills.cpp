#include "pairingkills.h"

#include "paireddevices.h"
#include "pairingtoggler.h"

#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

namespace PairingKills {

namespace {

// milliseconds: bounds for a loaded machine, not speeds
constexpr int StartBoundMs = 60000;
constexpr int LineBoundMs = 30000;
// One run in this many, the second one first (the first measures how long
// a start takes), is killed while the toggler starts, at a random moment of
// the longest start seen; the rest while it clicks, after up to
// MostClicksBeforeKill clicks of the run.
constexpr int StartKillShare = 5;
constexpr int MostClicksBeforeKill = 40;
constexpr int LongestKillDelayUs = 15000;

// What the toggler's lines said so far.
struct Confirmed
{
    QMap<QString, bool> paired;
    QString underWay; // a click begun and not confirmed
    int clicks = 0;
    bool ready = false;

    void take(const QByteArray &line)
    {
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (words.value(0) == "ready") {
            ready = true;
        } else if (words.size() == 3 && words.at(0) == "toggling") {
            underWay = QString::fromLatin1(words.at(1));
        } else if (words.size() == 3 && words.at(0) == "toggled") {
            paired.insert(QString::fromLatin1(words.at(1)), words.at(2) == "1");
            underWay.clear();
            ++clicks;
        }
    }
};

class LineReader
{
public:
    explicit LineReader(QProcess &process) : process(process) {}

    // Takes what the toggler printed so far.
    void take(Confirmed &confirmed)
    {
        pending += process.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            confirmed.take(pending.left(end));
            pending.remove(0, end + 1);
        }
    }

private:
    QProcess &process;
    QByteArray pending;
};

QString compare(const Confirmed &confirmed)
{
    const QMap<QString, QString> stored = PairedDevices::readStore();
    QStringList wrong;
    for (int i = 0; i < PairingToggler::PhoneCount; ++i) {
        const QString id = PairingToggler::phoneId(i);
        if (id == confirmed.underWay)
            continue;
        const bool expected = confirmed.paired.value(id, false);
        if (stored.contains(id) != expected)
            wrong << id + (expected ? QStringLiteral(" lost its pairing") : QStringLiteral(" is paired again"));
    }
    return wrong.join(QStringLiteral(", "));
}

} // namespace

Result run(const QString &program, const QStringList &arguments, int toggles, quint32 seed,
           const StoreCheck &checkStore)
{
    Result result;
    QRandomGenerator random(seed);
    Confirmed confirmed;
    qint64 lastStartMs = 1000;
    while (confirmed.clicks < toggles && result.failures.isEmpty()) {
        QProcess toggler;
        toggler.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        toggler.start(program, arguments + QStringList{ QStringLiteral("--toggles"),
                                                        QString::number(toggles - confirmed.clicks),
                                                        QStringLiteral("--seed"),
                                                        QString::number(random.generate()) });
        QElapsedTimer started;
        started.start();
        ++result.runs;
        if (!toggler.waitForStarted(StartBoundMs)) {
            result.failures << QStringLiteral("the toggler did not start");
            break;
        }
        LineReader reader(toggler);
        confirmed.ready = false;
        const bool killWhileStarting = result.runs % StartKillShare == 2;
        const qint64 killAtMs = killWhileStarting ? qint64(random.bounded(quint32(lastStartMs))) : -1;
        const int clicksBefore = confirmed.clicks;
        const int killAfterClicks = int(random.bounded(MostClicksBeforeKill + 1));
        bool killed = false;
        while (toggler.state() == QProcess::Running) {
            if (killWhileStarting) {
                const qint64 left = killAtMs - started.elapsed();
                if (left > 0)
                    toggler.waitForReadyRead(int(left));
                reader.take(confirmed);
                if (started.elapsed() < killAtMs)
                    continue;
            } else {
                if (!toggler.waitForReadyRead(LineBoundMs)) {
                    if (toggler.state() == QProcess::Running) {
                        result.failures << QStringLiteral("the toggler fell silent");
                        toggler.kill();
                    }
                    break;
                }
                const bool wasReady = confirmed.ready;
                reader.take(confirmed);
                if (!wasReady && confirmed.ready)
                    lastStartMs = started.elapsed();
                if (confirmed.clicks - clicksBefore < killAfterClicks || confirmed.clicks >= toggles)
                    continue;
                QThread::usleep(random.bounded(LongestKillDelayUs));
            }
            toggler.kill();
            killed = true;
            break;
        }
        toggler.waitForFinished(StartBoundMs);
        reader.take(confirmed);
        if (killed) {
            ++result.kills;
            if (!confirmed.ready)
                ++result.killsWhileStarting;
        } else if (toggler.exitStatus() != QProcess::NormalExit || toggler.exitCode() != 0) {
            result.failures << QStringLiteral("the toggler failed, status %1").arg(toggler.exitCode());
        }
        if (confirmed.ready)
            result.longestStartMs = qMax(result.longestStartMs, lastStartMs);
        const QString whole = checkStore();
        if (!whole.isEmpty())
            result.failures << QStringLiteral("after run %1: %2").arg(result.runs).arg(whole);
        const QString pairings = compare(confirmed);
        if (!pairings.isEmpty())
            result.failures << QStringLiteral("after run %1: %2").arg(result.runs).arg(pairings);
        // The click under way went one way or the other; the store says which.
        if (!confirmed.underWay.isEmpty()) {
            confirmed.paired.insert(confirmed.underWay,
                                    PairedDevices::readStore().contains(confirmed.underWay));
            confirmed.underWay.clear();
        }
    }
    result.confirmed = confirmed.clicks;
    return result;
}

} // namespace PairingKills

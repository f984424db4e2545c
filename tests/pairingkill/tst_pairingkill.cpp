// Pairings survive a kill: the window's receiver in a child process
// toggles pairings through the device list while the test kills it at
// random moments; the settings file stays whole and keeps every pairing
// confirmed before each kill.
#include "isolatedsettings.h"
#include "pairingkills.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

namespace {

constexpr int Toggles = 1000;

// The settings file, read strictly: whole lines of groups and keys, ending
// in a line break, and the settings beside the pairings still there.
QString fileProblem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the settings file cannot be read");
    const QByteArray text = file.readAll();
    if (text.isEmpty() || !text.endsWith('\n'))
        return QStringLiteral("the settings file is empty or cut short");
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &line : lines) {
        const bool group = line.startsWith('[') && line.endsWith(']');
        if (!line.isEmpty() && !group && !line.contains('='))
            return QStringLiteral("broken line in the settings file: ") + QString::fromUtf8(line);
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("the settings file does not parse");
    if (!settings.value(QStringLiteral("configured")).toBool())
        return QStringLiteral("the settings file lost the settings beside the pairings");
    return QString();
}

} // namespace

class tst_PairingKill : public QObject
{
    Q_OBJECT

    // In memory where the system has a memory file system: a kill tests what
    // lands in the file system, not the disk, and the machine's disk
    // traffic stays out of the test's run time.
    IsolatedSettings isolatedSettings{ QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                                                         : QString() };

private Q_SLOTS:
    void pairingsSurviveKills()
    {
        {
            // A later run: no first-run steps, no feeds from outside.
            QSettings store;
            store.setValue(QStringLiteral("configured"), true);
            store.setValue(QStringLiteral("autoupdate"), false);
            store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        }
        const QString path = QSettings().fileName();
        const quint32 seed = QRandomGenerator::system()->generate();
        qInfo("seed %u", seed);

        const PairingKills::Result result = PairingKills::run(
            QStringLiteral(NOLU_PAIRINGTOGGLER), {}, Toggles, seed, [&path] { return fileProblem(path); });

        const QStringList leftOver = QFileInfo(path).dir().entryList({ QFileInfo(path).fileName() + QStringLiteral(".*") },
                                                                     QDir::Files);
        qInfo("%d runs, %d kills (%d while starting), %d clicks confirmed, longest start %lld ms, left over: %s",
              result.runs, result.kills, result.killsWhileStarting, result.confirmed, result.longestStartMs,
              qPrintable(leftOver.join(QLatin1Char(' '))));
        QVERIFY2(result.failures.isEmpty(), qPrintable(result.failures.join(QLatin1Char('\n'))));
        QVERIFY(result.confirmed >= Toggles);
        // Enough kills, at starts and at clicks, to have met a write.
        QVERIFY2(result.kills >= 20 && result.killsWhileStarting >= 1, qPrintable(QString::number(result.kills)));
    }
};

QTEST_GUILESS_MAIN(tst_PairingKill)
#include "tst_pairingkill.moc"

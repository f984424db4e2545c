#ifndef NOLU_TEST_DEVICEPROGRAM_H
#define NOLU_TEST_DEVICEPROGRAM_H

#include <QProcess>
#include <QStringList>

// The real nolu-device as one phone of a test, on loopback: every run starts
// the program, lets it send and listen, and waits for its end.
class DeviceProgram
{
public:
    // milliseconds: a generous bound for one run on a loaded machine; no
    // speed is measured with it
    static constexpr int RunBoundMs = 60000;

    DeviceProgram(const QString &program, quint16 receiverPort, const QString &id, const QString &name)
        : program(program)
        , common { QStringLiteral("--port"), QString::number(receiverPort), QStringLiteral("--id"), id,
                   QStringLiteral("--name"), name }
    {
    }

    // The exit status of the run, or -1 when the program could not run or
    // did not end normally.
    int run(const QStringList &arguments)
    {
        QProcess process;
        process.start(program, common + arguments);
        if (!process.waitForFinished(RunBoundMs) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished(RunBoundMs);
            output.clear();
            return -1;
        }
        // A Windows build ends its lines with "\r\n".
        output = QString::fromLocal8Bit(process.readAllStandardOutput())
                     .remove(QLatin1Char('\r'))
                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return process.exitCode();
    }

    // What the last run printed: the replies it received, decoded.
    QStringList printed() const { return output; }
    bool confirmed() const { return output.contains(QStringLiteral("  pairing confirmation")); }

private:
    const QString program;
    const QStringList common;
    QStringList output;
};

#endif // NOLU_TEST_DEVICEPROGRAM_H

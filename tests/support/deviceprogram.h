#ifndef NOLU_TEST_DEVICEPROGRAM_H
#define NOLU_TEST_DEVICEPROGRAM_H

#include <QPoint>
#include <QProcess>
#include <QStringList>

// A command line written as one string: words("--wait 0 hello").
inline QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// A phone paired from the start whose move is sent last: when the move
// shows, the receiver has handled every datagram sent before it, since it
// handles them in arrival order.
namespace MarkerPhone {
inline const QString Id = QStringLiteral("marker-phone");
inline const QString Name = QStringLiteral("Marker");
constexpr QPoint Move(0, 20);
// A run that sends the move and waits for no reply.
inline QStringList moveArguments()
{
    return words("--wait 0 move 0 20");
}
} // namespace MarkerPhone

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

#ifndef NOLU_BENCH_PRIVATESERVERS_H
#define NOLU_BENCH_PRIVATESERVERS_H

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <memory>

// Servers a benchmark starts for itself, each ended with its process object.

// Starts the program and reads the first line it prints, within timeoutMs;
// null if it printed none.
inline std::unique_ptr<QProcess> startPrintingFirstLine(const QString &program, const QStringList &arguments,
                                                        int timeoutMs, QByteArray &line)
{
    auto process = std::make_unique<QProcess>();
    process->start(program, arguments);
    line.clear();
    while (!line.contains('\n') && process->waitForReadyRead(timeoutMs))
        line += process->readAllStandardOutput();
    if (!line.contains('\n'))
        return nullptr;
    line = line.trimmed();
    return process;
}

// An X server of its own, named in DISPLAY from here on.
inline std::unique_ptr<QProcess> startXvfb(int timeoutMs)
{
    QByteArray number;
    auto xvfb = startPrintingFirstLine(QStringLiteral("Xvfb"),
                                       { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                         QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp") },
                                       timeoutMs, number);
    if (xvfb)
        qputenv("DISPLAY", ':' + number);
    return xvfb;
}

#endif // NOLU_BENCH_PRIVATESERVERS_H

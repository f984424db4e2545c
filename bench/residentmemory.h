#ifndef NOLU_BENCH_RESIDENTMEMORY_H
#define NOLU_BENCH_RESIDENTMEMORY_H

#include <QByteArray>
#include <QFile>
#include <QList>

// Resident and peak resident memory of this process, in KiB; -1 where the
// system does not say.
struct Memory
{
    long rss = -1;
    long peak = -1;
};

inline Memory memory()
{
    Memory result;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields.at(0) == "VmRSS:")
            result.rss = fields.at(1).toLong();
        else if (fields.at(0) == "VmHWM:")
            result.peak = fields.at(1).toLong();
    }
    return result;
}

#endif // NOLU_BENCH_RESIDENTMEMORY_H

#ifndef NOLU_TEST_PROCSTATUS_H
#define NOLU_TEST_PROCSTATUS_H

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// The number after a key of /proc/<process>/status ("VmRSS:" in KiB,
// "Threads:" a count), of this process unless another is named; -1 where
// the system does not say.
inline qint64 procStatusValue(const char *key, const QString &process = QStringLiteral("self"))
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

#endif // NOLU_TEST_PROCSTATUS_H

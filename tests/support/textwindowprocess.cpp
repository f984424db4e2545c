#include "textwindowprocess.h"

#include <QTest>

TextWindowProcess::~TextWindowProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
}

bool TextWindowProcess::start(const QString &program, const QPoint &corner, int timeoutMs)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, { QString::number(corner.x()), QString::number(corner.y()) });
    if (!process.waitForStarted())
        return false;
    if (!QTest::qWaitFor([this] { return (pending += process.readAllStandardOutput()).contains("ready\n"); },
                         timeoutMs))
        return false;
    const int end = pending.indexOf("ready\n") + 6;
    for (const QByteArray &line : pending.left(end).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 5)
            widgets.insert(QString::fromLatin1(parts.at(0)),
                           QRect(parts.at(1).toInt(), parts.at(2).toInt(), parts.at(3).toInt(), parts.at(4).toInt()));
    }
    pending.remove(0, end);
    return true;
}

bool TextWindowProcess::stall(int ms, int timeoutMs)
{
    const QString answer = QStringLiteral("stalling %1").arg(ms);
    process.write(QStringLiteral("stall %1\n").arg(ms).toLatin1());
    return QTest::qWaitFor([&] { return takeLines().contains(answer); }, timeoutMs);
}

QStringList TextWindowProcess::takeLines()
{
    pending += process.readAllStandardOutput();
    const int end = pending.lastIndexOf('\n');
    if (end < 0)
        return {};
    const QStringList lines = QString::fromUtf8(pending.left(end)).split(QLatin1Char('\n'));
    pending.remove(0, end + 1);
    return lines;
}

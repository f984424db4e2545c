#include "recordinginputsystem.h"

#include <QMutexLocker>

static QString hex(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

QString RecordingInputSystem::describe(const Input::Record &r)
{
    if (r.type == Input::Record::Mouse) {
        return QStringLiteral("mouse dx=%1 dy=%2 data=%3 flags=%4 extra=%5")
                .arg(r.dx).arg(r.dy).arg(r.mouseData).arg(hex(r.dwFlags), hex(r.dwExtraInfo));
    }
    return QStringLiteral("key vk=%1 scan=%2 flags=%3 extra=%4")
            .arg(hex(r.wVk), hex(r.wScan), hex(r.dwFlags), hex(r.dwExtraInfo));
}

Input::Availability RecordingInputSystem::availability()
{
    QMutexLocker locker(&mutex);
    return state;
}

void RecordingInputSystem::setAvailabilityListener(std::function<void()> newListener)
{
    QMutexLocker locker(&mutex);
    listener = std::move(newListener);
}

void RecordingInputSystem::setAvailability(Input::Availability value)
{
    std::function<void()> tell;
    {
        QMutexLocker locker(&mutex);
        state = value;
        tell = listener;
    }
    if (tell)
        tell();
}

void RecordingInputSystem::sendInput(const std::vector<Input::Record> &batch)
{
    QStringList parts;
    for (const Input::Record &r : batch) {
        QString text = describe(r);
        // Fields that belong to the other part, and the time, must stay 0.
        if (r.time != 0 || (r.type == Input::Record::Mouse ? (r.wVk || r.wScan) : (r.dx || r.dy || r.mouseData)))
            text += QStringLiteral(" STRAY");
        parts << text;
    }
    record(QStringLiteral("send [") + parts.join(QStringLiteral("; ")) + QLatin1Char(']'));
}

bool RecordingInputSystem::mouseAcceleration(Input::MouseAcceleration &value)
{
    record(QStringLiteral("getMouse"));
    if (accelerationReadable)
        value = acceleration;
    return accelerationReadable;
}

bool RecordingInputSystem::setMouseAcceleration(const Input::MouseAcceleration &value)
{
    record(QStringLiteral("setMouse %1,%2,%3").arg(value.threshold1).arg(value.threshold2).arg(value.level));
    return accelerationWritable;
}

bool RecordingInputSystem::mouseSpeed(int &value)
{
    record(QStringLiteral("getMouseSpeed"));
    if (speedReadable)
        value = speed;
    return speedReadable;
}

bool RecordingInputSystem::setMouseSpeed(int value)
{
    record(QStringLiteral("setMouseSpeed %1").arg(value));
    return speedWritable;
}

bool RecordingInputSystem::screenSaverRunning(bool &running)
{
    record(QStringLiteral("getScreenSaverRunning"));
    if (screenSaverQueryWorks)
        running = screenSaverOn;
    return screenSaverQueryWorks;
}

std::uintptr_t RecordingInputSystem::foregroundWindow()
{
    record(QStringLiteral("foreground"));
    return foreground;
}

bool RecordingInputSystem::postMessage(std::uintptr_t window, std::uint32_t message,
                                       std::uintptr_t wParam, std::intptr_t lParam)
{
    record(QStringLiteral("post window=%1 msg=%2 wParam=%3 lParam=%4")
           .arg(hex(window), hex(message), hex(wParam)).arg(lParam));
    return true;
}

QStringList RecordingInputSystem::calls() const
{
    QMutexLocker locker(&mutex);
    return log;
}

QStringList RecordingInputSystem::batches() const
{
    QStringList sends;
    for (const QString &line : calls()) {
        if (line.startsWith(QLatin1String("send ")))
            sends << line;
    }
    return sends;
}

void RecordingInputSystem::clear()
{
    QMutexLocker locker(&mutex);
    log.clear();
}

void RecordingInputSystem::record(const QString &line)
{
    QMutexLocker locker(&mutex);
    log << line;
}

#include "startupmessage.h"

#include <QStringList>

std::optional<int> StartupMessage::openedVersion(const QString &message)
{
    const QStringList words = message.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.first() != QLatin1String("open"))
        return std::nullopt;

    int version = 0;
    if (words.size() >= 2) {
        const QStringList parts = words.at(1).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        if (parts.size() == 2) {
            // A part that is no number reads as 0.
            const int major = parts.at(0).toInt(nullptr, 10);
            const int minor = parts.at(1).toInt(nullptr, 10);
            version = (major & 15) * 16 + (minor & 15);
        }
    }
    return version;
}

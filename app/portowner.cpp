#include "portowner.h"

#include <QList>

QString PortOwner::shownName(const QString &systemName)
{
    // Whole code points, so that a character outside the BMP is kept or
    // dropped whole; Other_* categories (controls, direction overrides) go.
    QString shown;
    int kept = 0;
    const QList<uint> codePoints = systemName.toUcs4();
    for (const uint codePoint : codePoints) {
        if (!QChar::isPrint(char32_t(codePoint)))
            continue;
        if (kept == MaxProgramLength) {
            shown.append(QChar(0x2026)); // …
            break;
        }
        const char32_t character = codePoint;
        shown.append(QString::fromUcs4(&character, 1));
        ++kept;
    }
    return shown;
}

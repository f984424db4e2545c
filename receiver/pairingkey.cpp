#include "pairingkey.h"

namespace {

// Characters that no store treats specially: no separator, no letter whose
// case the registry would fold, not the escape itself.
bool keptAsIs(char16_t c)
{
    if (c < 0x20 || c > 0x7E)
        return false;
    if (c >= u'A' && c <= u'Z')
        return false;
    return c != u'/' && c != u'\\' && c != u'%';
}

const char HexDigits[] = "0123456789ABCDEF";

int hexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1; // lower-case digits are never written, so never read
}

} // namespace

namespace PairingKey {

QString fromId(const QString &id)
{
    if (id.isEmpty())
        return QString();
    QString segment;
    segment.reserve(id.size());
    for (const QChar ch : id) {
        const char16_t c = ch.unicode();
        if (keptAsIs(c)) {
            segment += ch;
            continue;
        }
        segment += QLatin1Char('%');
        if (c > 0xFF) {
            segment += QLatin1Char('u');
            segment += QLatin1Char(HexDigits[(c >> 12) & 0xF]);
            segment += QLatin1Char(HexDigits[(c >> 8) & 0xF]);
        }
        segment += QLatin1Char(HexDigits[(c >> 4) & 0xF]);
        segment += QLatin1Char(HexDigits[c & 0xF]);
    }
    // On the registry "." names a key's default value, not a value of its own.
    if (segment == QLatin1String("."))
        segment = QStringLiteral("%2E");
    if (segment.size() > MaxLength)
        return QString();
    return segment;
}

QString toId(const QString &segment)
{
    if (segment.isEmpty())
        return QString();
    QString id;
    id.reserve(segment.size());
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const char16_t c = segment.at(i).unicode();
        if (c != u'%') {
            id += QChar(c);
            continue;
        }
        const bool wide = i + 1 < segment.size() && segment.at(i + 1) == QLatin1Char('u');
        const qsizetype digits = wide ? 4 : 2;
        const qsizetype first = i + (wide ? 2 : 1);
        if (first + digits > segment.size())
            return QString();
        char16_t value = 0;
        for (qsizetype d = 0; d < digits; ++d) {
            const int v = hexValue(segment.at(first + d).unicode());
            if (v < 0)
                return QString();
            value = char16_t(value * 16 + v);
        }
        id += QChar(value);
        i = first + digits - 1;
    }
    // Only the one spelling fromId writes counts: any other ("%61" for "a",
    // "%u0041" for "A", a raw "A") would be a second key for the same id.
    if (fromId(id) != segment)
        return QString();
    return id;
}

} // namespace PairingKey

#include "feedtext.h"

#include "weblink.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace {

const QStringList KeptTags = { QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("a") };
// Elements whose content is no text to read; a style's content would
// otherwise show as a line of CSS.
const QStringList DroppedElements = { QStringLiteral("script"), QStringLiteral("style"),
                                      QStringLiteral("head"), QStringLiteral("title") };

const QRegularExpression EntityReference(
    QStringLiteral("\\G&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{0,31});"));
const QRegularExpression HrefAttribute(
    QStringLiteral("(?:^|\\s)href\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'>]+))"),
    QRegularExpression::CaseInsensitiveOption);

// The few references a link target needs read back before it is checked.
QString decodeAttribute(QString value)
{
    value.replace(QLatin1String("&quot;"), QLatin1String("\""));
    value.replace(QLatin1String("&#39;"), QLatin1String("'"));
    value.replace(QLatin1String("&apos;"), QLatin1String("'"));
    value.replace(QLatin1String("&lt;"), QLatin1String("<"));
    value.replace(QLatin1String("&gt;"), QLatin1String(">"));
    value.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return value;
}

class Sanitizer
{
public:
    explicit Sanitizer(const QString &text)
        : in(text.left(FeedText::MaxLength))
    {
    }

    QString run()
    {
        int i = 0;
        while (i < in.size()) {
            const QChar c = in.at(i);
            // A comment ends at "-->", not at the first '>': markup inside
            // it is no tag, and its tail no text.
            if (QStringView(in).mid(i, 4) == QLatin1String("<!--")) {
                const int end = in.indexOf(QLatin1String("-->"), i + 4);
                if (end < 0)
                    break;
                i = end + 3;
                continue;
            }
            if (c == QLatin1Char('<') && startsTag(i)) {
                const int end = in.indexOf(QLatin1Char('>'), i);
                // A tag cut off by the end of the text is dropped with
                // everything after it.
                if (end < 0)
                    break;
                i = tag(in.mid(i + 1, end - i - 1), end + 1);
                continue;
            }
            if (c == QLatin1Char('&')) {
                const QRegularExpressionMatch entity = EntityReference.match(in, i);
                if (entity.hasMatch()) {
                    out += entity.captured();
                    i += entity.capturedLength();
                    continue;
                }
                out += QLatin1String("&amp;");
            } else if (c == QLatin1Char('<')) {
                out += QLatin1String("&lt;");
            } else if (c == QLatin1Char('>')) {
                out += QLatin1String("&gt;");
            } else if (c == QLatin1Char('"')) {
                out += QLatin1String("&quot;");
            } else {
                out += c;
            }
            ++i;
        }
        while (!open.isEmpty())
            out += QLatin1String("</") + open.takeLast() + QLatin1Char('>');
        return out;
    }

private:
    // "a < b" is text; "<b", "</b", "<!--" and "<?x" begin markup.
    bool startsTag(int at) const
    {
        if (at + 1 >= in.size())
            return false;
        const QChar next = in.at(at + 1);
        return next.isLetter() || next == QLatin1Char('/') || next == QLatin1Char('!')
               || next == QLatin1Char('?');
    }

    // Handles the tag between the brackets; returns where reading goes on.
    int tag(const QString &inner, int after)
    {
        const bool closing = inner.startsWith(QLatin1Char('/'));
        int nameEnd = closing ? 1 : 0;
        while (nameEnd < inner.size() && inner.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QString name = inner.mid(closing ? 1 : 0, nameEnd - (closing ? 1 : 0)).toLower();

        if (!closing && DroppedElements.contains(name)) {
            const int close = in.indexOf(QLatin1String("</") + name, after, Qt::CaseInsensitive);
            if (close < 0)
                return int(in.size());
            const int closeEnd = in.indexOf(QLatin1Char('>'), close);
            return closeEnd < 0 ? int(in.size()) : closeEnd + 1;
        }
        if (name == QLatin1String("br")) {
            out += QLatin1String("<br/>");
            return after;
        }
        // Changelogs come as lists; a line with a bullet keeps them legible
        // without the list markup.
        if (name == QLatin1String("li") && !closing) {
            out += QLatin1String("<br/>") + QChar(0x2022) + QLatin1Char(' ');
            return after;
        }
        if (!KeptTags.contains(name))
            return after;
        if (closing) {
            close(name);
            return after;
        }
        if (name == QLatin1String("a")) {
            const QString target = linkTarget(inner.mid(nameEnd));
            // A link that may not be opened stays as its text.
            if (target.isEmpty())
                return after;
            out += QLatin1String("<a href=\"") + htmlAttributeValue(target) + QLatin1String("\">");
        } else {
            out += QLatin1Char('<') + name + QLatin1Char('>');
        }
        open.append(name);
        return after;
    }

    void close(const QString &name)
    {
        if (!open.contains(name))
            return;
        while (!open.isEmpty()) {
            const QString last = open.takeLast();
            out += QLatin1String("</") + last + QLatin1Char('>');
            if (last == name)
                break;
        }
    }

    static QString linkTarget(const QString &attributes)
    {
        const QRegularExpressionMatch match = HrefAttribute.match(attributes);
        if (!match.hasMatch())
            return QString();
        QString value;
        for (int group = 1; group <= 3 && value.isEmpty(); ++group)
            value = match.captured(group);
        const QUrl url(decodeAttribute(value).trimmed(), QUrl::TolerantMode);
        return isWebLink(url) ? QString::fromLatin1(url.toEncoded()) : QString();
    }

    const QString in;
    QString out;
    QStringList open;
};

} // namespace

namespace FeedText {

QString toSafeHtml(const QString &text)
{
    return Sanitizer(text).run();
}

QString toPlainHtml(const QString &text)
{
    return text.left(MaxLength).toHtmlEscaped();
}

} // namespace FeedText

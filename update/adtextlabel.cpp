#include "adtextlabel.h"

#include <QEvent>
#include <QTextDocument>
#include <QTextOption>
#include <QtMath>

AdTextLabel::AdTextLabel()
{
    setTextFormat(Qt::RichText);
    setWordWrap(false);
}

void AdTextLabel::setRichText(const QString &html)
{
    setText(html);
    measure();
}

void AdTextLabel::measure()
{
    if (text().isEmpty()) {
        textSize = QSize();
        return;
    }
    // Laid out the way the label lays out its own copy: its font, no
    // margin around the text, lines broken only where the text says.
    QTextDocument document;
    document.setDefaultFont(font());
    document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setWrapMode(QTextOption::ManualWrap);
    document.setDefaultTextOption(option);
    document.setHtml(text());
    const QSizeF laidOut = document.size();
    const QMargins around = contentsMargins();
    textSize = QSize(qCeil(laidOut.width()), qCeil(laidOut.height()))
               + QSize(around.left() + around.right() + 2 * margin(), around.top() + around.bottom() + 2 * margin());
    updateGeometry();
}

QSize AdTextLabel::sizeHint() const
{
    return textSize.isValid() ? textSize : QLabel::sizeHint();
}

QSize AdTextLabel::minimumSizeHint() const
{
    return textSize.isValid() ? textSize : QLabel::minimumSizeHint();
}

void AdTextLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // Another font lays the text out to another size.
    if (event->type() == QEvent::FontChange)
        measure();
}

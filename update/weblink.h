#ifndef NOLU_WEBLINK_H
#define NOLU_WEBLINK_H

class QLabel;
class QString;
class QUrl;

// The feeds arrive over plain HTTP, so anyone on the way can rewrite their
// links. A link from them may lead to a web page and nowhere else: other
// schemes could open local files or start programs.
bool isWebLink(const QUrl &url);

// Opens a web link in the default browser; anything else is ignored.
// Returns whether it was handed on.
bool openWebLink(const QUrl &url);

// Makes the label open only web links when one of its links is activated.
void openOnlyWebLinks(QLabel *label);

// Escapes text for an HTML attribute value in double quotes. Qt's rich
// text reads character references only inside double quotes, so values
// that need escaping must never be put in single quotes.
QString htmlAttributeValue(const QString &text);

#endif

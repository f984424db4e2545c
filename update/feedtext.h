#ifndef NOLU_FEEDTEXT_H
#define NOLU_FEEDTEXT_H

#include <QString>

// Feed texts come over plain HTTP, so anyone on the way writes them. Rich
// text in a label loads whatever an <img> or a style names, local files and
// devices included; these functions make sure a feed text never can.
namespace FeedText {

// Characters of a feed text that are looked at; the rest is dropped. A
// label of a few thousand characters is already more than any ad or banner
// needs, and a longer one would hold up every layout of the window.
constexpr int MaxLength = 4096;

// Rich text that keeps only bold, italic, line breaks and http or https
// links of the feed's markup, without any attributes but the link target.
// A list item starts a line with a bullet. Every other tag is removed,
// its text kept; the content of script, style,
// head and title elements is removed as well. Text and entity references
// are kept, so a plain text reads as before.
QString toSafeHtml(const QString &text);

// The text shown literally, markup and all, as rich text.
QString toPlainHtml(const QString &text);

} // namespace FeedText

#endif

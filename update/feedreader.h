#ifndef NOLU_FEEDREADER_H
#define NOLU_FEEDREADER_H

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

// Walks a feed's elements once, in document order, without namespace
// processing, so that prefixed names such as "qel:version" are matched as
// written. Whatever was read before an XML error counts. The body is read
// through a device, a few kilobytes at a time: given the whole array, the
// XML reader would first turn all of it into text, twice its size.
//
// A feed is refused as a whole when it declares a document type (entity
// declarations could make reading cost any amount of memory and time, and
// no feed needs one) or nests elements deeper than MaxDepth (no feed needs
// more than a handful of levels, and deep nesting is what makes readers
// slow). Reading costs time in proportion to the body's size.
class FeedReader
{
public:
    static constexpr int MaxDepth = 32; // elements, the root being 1

    explicit FeedReader(const QByteArray &data);

    // Moves to the next start element; false at the end of what can be read.
    bool nextStart();
    // The element the reader stands on and its depth.
    QStringView name() const { return reader.qualifiedName(); }
    int depth() const { return level; }
    QString attribute(const QString &name) const;
    // The text content of the element the reader stands on, its children's
    // included, leaving the reader at its end; at most maxLength characters
    // are kept.
    QString elementText(int maxLength);
    // Reads to the end, so that a too deep element anywhere is found.
    void finish();

    bool refused() const { return rejected; }

private:
    bool advance();

    QBuffer source;
    QXmlStreamReader reader;
    int level = 0;
    bool rejected = false;
};

#endif

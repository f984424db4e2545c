/*
 * Reads a feed as XML from a buffer, every walk going through advance, which tracks element depth
 * and refuses the whole feed for good on a document type or nesting beyond MaxDepth.
 */
#include "feedreader.h"

FeedReader::FeedReader(const QByteArray &data)
{
    source.setData(data);
    source.open(QIODevice::ReadOnly);
    reader.setDevice(&source);
    reader.setNamespaceProcessing(false);
}

bool FeedReader::advance()
{
    if (rejected || reader.atEnd())
        return false;
    switch (reader.readNext()) {
    case QXmlStreamReader::DTD:
        rejected = true;
        return false;
    case QXmlStreamReader::StartElement:
        // level counts the open elements, so the 33rd nested one sets rejected, and every later
        // call returns false.
        if (++level > MaxDepth) {
            rejected = true;
            return false;
        }
        return true;
    case QXmlStreamReader::EndElement:
        --level;
        return true;
    case QXmlStreamReader::Invalid:
        return false;
    default:
        return true;
    }
}

bool FeedReader::nextStart()
{
    while (advance()) {
        if (reader.tokenType() == QXmlStreamReader::StartElement)
            return true;
    }
    return false;
}

QString FeedReader::attribute(const QString &name) const
{
    return reader.attributes().value(name).toString();
}

QString FeedReader::elementText(int maxLength)
{
    QString text;
    const int start = level;
    while (advance()) {
        if (reader.tokenType() == QXmlStreamReader::Characters && text.size() < maxLength)
            text += reader.text().left(maxLength - text.size());
        else if (reader.tokenType() == QXmlStreamReader::EndElement && level < start)
            break;
    }
    return text;
}

void FeedReader::finish()
{
    while (advance()) {
    }
}

#include "feeddocument.h"

#include <QByteArray>
#include <QXmlStreamReader>

namespace {

// A declaration can only come before the root element, so the scan ends
// there.
bool declaresDocumentType(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return true;
        case QXmlStreamReader::StartElement:
        case QXmlStreamReader::Invalid:
            return false;
        default:
            break;
        }
    }
    return false;
}

} // namespace

QDomDocument parseFeedDocument(const QByteArray &data)
{
    QDomDocument document;
    if (declaresDocumentType(data))
        return document;
    document.setContent(data, false);
    return document;
}

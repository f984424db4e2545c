#ifndef NOLU_FEEDDOCUMENT_H
#define NOLU_FEEDDOCUMENT_H

#include <QDomDocument>

class QByteArray;

// Builds the document of a feed, without namespace processing, so that
// prefixed names such as "qel:version" are matched as written. Whatever
// parsed before an XML error is kept. A feed with a document type
// declaration yields an empty document: entity declarations could make
// parsing cost any amount of memory and time, and no feed needs one.
QDomDocument parseFeedDocument(const QByteArray &data);

#endif

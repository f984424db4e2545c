#ifndef NOLU_ADENTRY_H
#define NOLU_ADENTRY_H

#include <QList>
#include <QMetaType>
#include <QString>

// One advertisement of the ad feed.
struct AdEntry
{
    QString type;      // category; groups the panel and names its heading
    QString title;     // rich text
    QString body;      // rich text
    QString imagePath; // local file the picture is saved to, not the feed's URL
    QString link;      // opened when the picture is clicked
};

// In feed order.
typedef QList<AdEntry> AdEntryList;

Q_DECLARE_METATYPE(AdEntry)
Q_DECLARE_METATYPE(AdEntryList)

#endif

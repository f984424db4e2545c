#ifndef NOLU_ADFEED_H
#define NOLU_ADFEED_H

#include "adentry.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

// The ad feed's content: "receiver" as the root, its first "ads" child, and
// in it one "ad" element per advertisement.
namespace AdFeed {

// Ads after this many are ignored: the panel has room for a few, and every
// ad costs a download and a picture in memory.
constexpr int MaxAds = 32;

struct Ad
{
    AdEntry entry; // everything but the picture's path, which is not known yet
    QUrl image;    // where the picture is downloaded from
};

struct Content
{
    bool valid = false; // false: not an ad feed, or refused as a whole
    QList<Ad> ads;      // in feed order, at most MaxAds
};

// Safe to call on any thread.
Content parse(const QByteArray &data);

} // namespace AdFeed

#endif

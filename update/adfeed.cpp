#include "adfeed.h"

#include "feedreader.h"
#include "feedtext.h"

namespace {

const QString ReceiverElement = QStringLiteral("receiver");
const QString AdsElement = QStringLiteral("ads");
const QString AdElement = QStringLiteral("ad");
const QString TitleElement = QStringLiteral("title");
const QString BodyElement = QStringLiteral("body");
const QString ImageElement = QStringLiteral("image");
const QString LinkElement = QStringLiteral("link");
const QString TypeAttribute = QStringLiteral("type");

// Depths of the elements, the root being 1.
constexpr int AdsDepth = 2;
constexpr int AdDepth = 3;
constexpr int DetailDepth = 4;

// Texts longer than a label shows are cut here already, so that a feed of
// a few huge texts holds no more memory than one of short ones.
constexpr int MaxTextLength = FeedText::MaxLength;

} // namespace

namespace AdFeed {

Content parse(const QByteArray &data)
{
    Content content;
    FeedReader reader(data);
    if (!reader.nextStart() || reader.name() != ReceiverElement)
        return content;

    bool inAds = false;    // inside the first "ads" element
    bool adsSeen = false;
    bool inAd = false;     // inside an ad that is kept
    bool seen[4] = {};     // title, body, image, link of the current ad
    while (reader.nextStart()) {
        const int depth = reader.depth();
        if (depth <= AdsDepth) {
            inAds = !adsSeen && reader.name() == AdsElement;
            adsSeen = adsSeen || inAds;
            inAd = false;
        } else if (depth == AdDepth) {
            inAd = inAds && reader.name() == AdElement && content.ads.size() < MaxAds;
            if (inAd) {
                Ad ad;
                ad.entry.type = reader.attribute(TypeAttribute).left(MaxTextLength);
                content.ads.append(ad);
                std::fill(std::begin(seen), std::end(seen), false);
            }
        } else if (depth == DetailDepth && inAd) {
            static const QString *const Details[] = { &TitleElement, &BodyElement, &ImageElement, &LinkElement };
            for (int i = 0; i < 4; ++i) {
                if (seen[i] || reader.name() != *Details[i])
                    continue;
                seen[i] = true;
                Ad &ad = content.ads.last();
                const QString text = reader.elementText(MaxTextLength);
                if (i == 0)
                    ad.entry.title = text;
                else if (i == 1)
                    ad.entry.body = text;
                else if (i == 2)
                    ad.image = QUrl(text, QUrl::TolerantMode);
                else
                    ad.entry.link = text;
                break;
            }
        }
    }
    reader.finish();
    content.valid = adsSeen && !reader.refused();
    if (!content.valid)
        content.ads.clear();
    return content;
}

} // namespace AdFeed

#include "versionfeed.h"

#include "feedreader.h"
#include "feedtext.h"

namespace {

// The feed's own vocabulary; "qel:" names are matched literally, prefix
// included, since namespaces are not processed.
const QString RssElement = QStringLiteral("rss");
const QString ChannelElement = QStringLiteral("channel");
const QString ItemElement = QStringLiteral("item");
const QString EnclosureElement = QStringLiteral("enclosure");
const QString DescriptionElement = QStringLiteral("description");
const QString LinkElement = QStringLiteral("link");
const QString UpdateImageElement = QStringLiteral("qel:updateimage");
const QString UpdateDescElement = QStringLiteral("qel:updatedesc");
const QString NameAttribute = QStringLiteral("qel:name");
const QString VersionAttribute = QStringLiteral("qel:version");
const QString PlatformAttribute = QStringLiteral("qel:platform");

// Depths of the elements, the root being 1.
constexpr int ChannelDepth = 2;
constexpr int ItemDepth = 3;
constexpr int DetailDepth = 4;

// No text of a release is shown longer than this.
constexpr int MaxTextLength = FeedText::MaxLength;

// One item as read so far: its first enclosure and first detail elements.
struct Item
{
    bool open = false;
    bool hasEnclosure = false;
    QString version;
    QString platform;
    bool seen[4] = {};
    QString texts[4]; // description, link, update image, update text
};

const QString *const Details[] = { &DescriptionElement, &LinkElement, &UpdateImageElement,
                                   &UpdateDescElement };

} // namespace

namespace VersionFeed {

Release parse(const QByteArray &data, const QString &channelName, const QString &platform)
{
    Release best;
    FeedReader reader(data);
    if (!reader.nextStart() || reader.name() != RssElement)
        return Release();

    Item item;
    const auto settle = [&] {
        if (!item.open || !item.hasEnclosure)
            return;
        item.open = false;
        bool parsed = false;
        const uint version = item.version.toUInt(&parsed, 10);
        // Strictly greater: of equal versions the first in the feed stays.
        if (!parsed || version <= best.version || item.platform != platform)
            return;
        best.version = version;
        best.description = item.texts[0];
        best.link = QUrl(item.texts[1], QUrl::TolerantMode);
        best.updateImage = QUrl(item.texts[2], QUrl::TolerantMode);
        best.updateDesc = item.texts[3];
    };

    bool channelChosen = false;
    bool inChannel = false;
    while (reader.nextStart()) {
        const int depth = reader.depth();
        if (depth <= ItemDepth)
            settle();
        if (depth <= ChannelDepth) {
            inChannel = !channelChosen && reader.name() == ChannelElement
                        && reader.attribute(NameAttribute) == channelName;
            channelChosen = channelChosen || inChannel;
            item = Item();
        } else if (depth == ItemDepth) {
            item = Item();
            item.open = inChannel && reader.name() == ItemElement;
        } else if (depth == DetailDepth && item.open) {
            if (!item.hasEnclosure && reader.name() == EnclosureElement) {
                item.hasEnclosure = true;
                item.version = reader.attribute(VersionAttribute);
                item.platform = reader.attribute(PlatformAttribute);
                continue;
            }
            for (int i = 0; i < 4; ++i) {
                if (item.seen[i] || reader.name() != *Details[i])
                    continue;
                item.seen[i] = true;
                item.texts[i] = reader.elementText(MaxTextLength);
                break;
            }
        }
    }
    settle();
    reader.finish();
    return reader.refused() ? Release() : best;
}

} // namespace VersionFeed

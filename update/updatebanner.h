#ifndef NOLU_UPDATEBANNER_H
#define NOLU_UPDATEBANNER_H

class QString;
class QUrl;

// The banner line for a newer release, as rich text: the feed's own text
// when it has one, made safe to show, otherwise a link to the release's page.
QString updateBannerText(const QString &updateDesc, const QUrl &link);

#endif

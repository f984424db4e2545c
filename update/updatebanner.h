#ifndef NOLU_UPDATEBANNER_H
#define NOLU_UPDATEBANNER_H

class QString;
class QUrl;

// The banner line for a newer release: the feed's own text when it has
// one, otherwise a link to the release's page.
QString updateBannerText(const QString &updateDesc, const QUrl &link);

#endif

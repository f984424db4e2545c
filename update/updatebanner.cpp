#include "updatebanner.h"

#include "feedtext.h"
#include "weblink.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

QString updateBannerText(const QString &updateDesc, const QUrl &link)
{
    if (!updateDesc.isEmpty())
        return FeedText::toSafeHtml(updateDesc);
    return QStringLiteral("<a href=\"")
           + htmlAttributeValue(QString::fromLatin1(link.toEncoded()))
           + QStringLiteral("\">")
           + QCoreApplication::translate("kesto", "Click here to update to the newest version!")
           + QStringLiteral("</a>");
}

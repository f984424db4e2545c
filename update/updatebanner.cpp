#include "updatebanner.h"

#include "weblink.h"

#include <QCoreApplication>
#include <QString>
#include <QUrl>

QString updateBannerText(const QString &updateDesc, const QUrl &link)
{
    if (!updateDesc.isEmpty())
        return updateDesc;
    return QStringLiteral("<a href=\"")
           + htmlAttributeValue(QString::fromLatin1(link.toEncoded()))
           + QStringLiteral("\">")
           + QCoreApplication::translate("kesto", "Click here to update to the newest version!")
           + QStringLiteral("</a>");
}

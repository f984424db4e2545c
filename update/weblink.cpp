#include "weblink.h"

#include <QDesktopServices>
#include <QLabel>
#include <QString>
#include <QUrl>

bool isWebLink(const QUrl &url)
{
    const QString scheme = url.scheme();
    return url.isValid()
           && (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
               || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}

bool openWebLink(const QUrl &url)
{
    if (!isWebLink(url))
        return false;
    return QDesktopServices::openUrl(url);
}

void openOnlyWebLinks(QLabel *label)
{
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) {
        openWebLink(QUrl(link, QUrl::TolerantMode));
    });
}

QString htmlAttributeValue(const QString &text)
{
    return text.toHtmlEscaped();
}

#include "adpanel.h"

#include "weblink.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMap>
#include <QWidget>

namespace {

void clear(QGridLayout *grid)
{
    // The grid holds the labels of the previous pass and nothing else.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void addLabel(QGridLayout *grid, const QString &text, int row, int column)
{
    auto *label = new QLabel(text);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    openOnlyWebLinks(label);
    grid->addWidget(label, row, column);
}

QString headingText(const QByteArray &type)
{
    return QStringLiteral("<span style='font-family: Sans Serif; font-size: 12; font-weight: bold'>")
           + QString::fromLatin1(type) + QStringLiteral(":</span>");
}

// The link and the path go inside quoted attributes; a quote in either
// must not end the attribute and let the feed write markup of its own.
// Double quotes, because only there are the escapes read back.
QString pictureText(const AdEntry &entry)
{
    return QStringLiteral("<a href=\"") + htmlAttributeValue(entry.link)
           + QStringLiteral("\"><img src=\"") + htmlAttributeValue(entry.imagePath)
           + QStringLiteral("\" /></a>");
}

QString entryText(const AdEntry &entry)
{
    return entry.title + QStringLiteral("<br/>") + entry.body;
}

bool pictureExists(const AdEntry &entry)
{
    return QFile::exists(entry.imagePath);
}

} // namespace

bool layOutAds(QGridLayout *grid, const AdEntryList &entries)
{
    clear(grid);
    if (entries.isEmpty())
        return true;

    // Keyed by the type's Latin-1 form: QByteArray orders byte by byte, so
    // capitals come before small letters and the empty type comes first.
    QMap<QByteArray, AdEntryList> groups;
    for (const AdEntry &entry : entries)
        groups[entry.type.toLatin1()].append(entry);

    int row = 0;
    bool complete = true;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        bool headed = false;
        for (const AdEntry &entry : group.value()) {
            if (!pictureExists(entry)) {
                complete = false;
                continue;
            }
            if (!headed) {
                addLabel(grid, headingText(group.key()), row++, 0);
                headed = true;
            }
            addLabel(grid, pictureText(entry), row, 0);
            addLabel(grid, entryText(entry), row, 1);
            ++row;
        }
    }
    return complete;
}

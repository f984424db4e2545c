#ifndef NOLU_ADPANEL_H
#define NOLU_ADPANEL_H

#include "adentry.h"

#include <QDateTime>
#include <QHash>
#include <QPixmap>
#include <QSize>
#include <QString>

class QGridLayout;

// The ad panel: ads whose pictures are on disk, grouped under a heading per
// type. Each picture is decoded once per version of its file, not at every
// pass, and no larger than it is shown.
class AdPanel
{
public:
    // pixels; a larger picture is scaled down to fit, keeping its proportions
    static constexpr QSize PictureBound = QSize(160, 160);

    // One layout pass: empties the grid and fills it afresh. Returns true
    // when nothing is left to wait for, that is when every picture exists
    // or there are no ads; a later pass would change nothing.
    bool layOut(QGridLayout *grid, const AdEntryList &entries);

private:
    struct Picture
    {
        QDateTime modified;
        qint64 size = -1;
        QPixmap pixmap; // null when the file is no picture it may show
    };

    QPixmap pictureOf(const QString &path);

    QHash<QString, Picture> pictures; // by path
};

#endif

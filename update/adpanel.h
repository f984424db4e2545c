#ifndef NOLU_ADPANEL_H
#define NOLU_ADPANEL_H

#include "adentry.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

class QGridLayout;
class QImage;
class QLabel;

// The ad panel: ads whose pictures are on disk, grouped under a heading per
// type. Each picture is decoded once per version of its file, not at every
// pass, and no larger than it is shown. Decoding runs on worker threads:
// a picture of the largest accepted size takes longer than a frame, so an
// ad shows at once and its picture follows when decoded.
class AdPanel : public QObject
{
    Q_OBJECT

public:
    // pixels; a larger picture is scaled down to fit, keeping its proportions
    static constexpr QSize PictureBound = QSize(160, 160);
    // Pictures decoded at once. Each holds its full size in memory while it
    // is decoded (16 MB at the largest), so this bounds memory, not speed.
    static constexpr int MaxParallelDecodes = 2;

    explicit AdPanel(QObject *parent = nullptr);
    ~AdPanel() override;

    // One layout pass: empties the grid and fills it afresh. Returns true
    // when nothing is left to wait for on disk, that is when every picture
    // file exists or there are no ads; a later pass would change nothing.
    // Pictures still being decoded appear in their labels by themselves.
    bool layOut(QGridLayout *grid, const AdEntryList &entries);

    // Until every picture file seen by a pass has been decoded.
    bool isDecoding() const { return decodesRunning > 0; }

Q_SIGNALS:
    // A layout pass has ended.
    void laidOut();

private:
    struct Picture
    {
        QDateTime modified;
        qint64 size = -1;
        bool decoded = false;
        QPixmap pixmap;                 // null when the file is no picture it may show
        QList<QPointer<QLabel>> waiting; // shown before their picture was decoded
    };

    QLabel *pictureLabel(const QString &path, const QString &link);
    void startDecode(const QString &path, const Picture &version);
    void onDecoded(const QString &path, qint64 size, const QDateTime &modified, const QImage &image);

    QHash<QString, Picture> pictures; // by path
    int decodesRunning = 0;
    QThreadPool decoders;
};

#endif

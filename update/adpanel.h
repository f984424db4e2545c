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
#include <QTimer>

class AdTextLabel;
class QGridLayout;
class QImage;
class QLabel;

// The ad panel: ads whose pictures are on disk, grouped under a heading per
// type. Each picture is decoded once per version of its file, not at every
// pass, and no larger than it is shown. Decoding runs on worker threads:
// a picture of the largest accepted size takes longer than a frame, so an
// ad shows at once and its picture follows when decoded.
//
// The labels of an ad are made once and kept for the later passes: laying
// out a long rich text takes milliseconds, and a pass that made every label
// afresh would hold up the window each time. For the same reason the texts
// are laid out a few at a time, so a feed of long texts fills its labels
// over several turns of the event loop rather than in one.
class AdPanel : public QObject
{
    Q_OBJECT

public:
    // pixels; a larger picture is scaled down to fit, keeping its proportions
    static constexpr QSize PictureBound = QSize(160, 160);
    // Pictures decoded at once. Each holds its full size in memory while it
    // is decoded (16 MB at the largest), so this bounds memory, not speed.
    static constexpr int MaxParallelDecodes = 2;
    // milliseconds of one event-loop turn spent laying out ad texts; the
    // rest waits for the next turn. An ad of the longest kept texts in
    // heavy markup takes about 5, and a turn always fills at least one
    // label; the turn's repaint of the grown panel comes on top.
    static constexpr int TextBudgetMs = 4;

    explicit AdPanel(QObject *parent = nullptr);
    ~AdPanel() override;

    // One layout pass: puts in the grid, in order, the headings and ads
    // whose picture files exist, keeping the labels of earlier passes.
    // Returns true when nothing is left to wait for on disk, that is when
    // every picture file exists or there are no ads; a later pass would
    // change nothing. Pictures still being decoded, and texts still to be
    // laid out, appear in their labels by themselves.
    bool layOut(QGridLayout *grid, const AdEntryList &entries);

    // Until every picture file seen by a pass has been decoded.
    bool isDecoding() const { return decodesRunning > 0; }
    // Until every ad label shown has its text.
    bool isWritingTexts() const { return !unwritten.isEmpty(); }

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

    // The labels of one ad, made when its picture file is first seen.
    struct Row
    {
        QPointer<QLabel> picture;
        QPointer<AdTextLabel> text;
    };

    // A label whose text is still to be set and laid out.
    struct UnwrittenText
    {
        QPointer<AdTextLabel> label;
        AdEntry entry;
    };

    // Makes the label when there is none yet, and has the file decoded
    // again when it changed since it was last decoded.
    void showPicture(QPointer<QLabel> &label, const QString &path, const QString &link);
    void startDecode(const QString &path, const Picture &version);
    void onDecoded(const QString &path, qint64 size, const QDateTime &modified, const QImage &image);
    void forgetLabels();
    void writeTexts();

    QHash<QString, Picture> pictures; // by path
    int decodesRunning = 0;
    QThreadPool decoders;

    AdEntryList labelledEntries;             // the list the kept labels show
    QList<Row> rows;                         // by position in labelledEntries
    QHash<QByteArray, QPointer<QLabel>> headings; // by the type's Latin-1 form
    QList<UnwrittenText> unwritten;          // in the order they are shown
    QTimer *textTimer = nullptr;             // the next turn of writeTexts
};

#endif

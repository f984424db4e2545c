#include "adpanel.h"

#include "adtextlabel.h"
#include "boundedpicture.h"
#include "feedtext.h"
#include "weblink.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QMap>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

// A picture that opens its ad's page when clicked, or when Enter or Space
// is pressed while it has the focus. Shown as a pixmap rather than as rich
// text, so that nothing but the decoded picture is ever loaded.
class PictureLabel : public QLabel
{
public:
    PictureLabel(const QPixmap &picture, const QString &link)
        : target(link, QUrl::TolerantMode)
    {
        setPixmap(picture);
        setFocusPolicy(Qt::TabFocus);
        if (isWebLink(target)) {
            setCursor(Qt::PointingHandCursor);
            setToolTip(QString::fromLatin1(target.toEncoded()));
        }
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            openWebLink(target);
        QLabel::mouseReleaseEvent(event);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
            || event->key() == Qt::Key_Space) {
            openWebLink(target);
            return;
        }
        QLabel::keyPressEvent(event);
    }

private:
    const QUrl target;
};

// Takes the labels of the previous pass out of the grid (it holds nothing
// else); they stay alive for this pass to put back.
void takeOut(QGridLayout *grid)
{
    while (QLayoutItem *item = grid->takeAt(0)) {
        if (item->widget())
            item->widget()->hide();
        delete item;
    }
}

void place(QGridLayout *grid, QLabel *label, int row, int column)
{
    grid->addWidget(label, row, column);
    // Undoes the hiding of takeOut(), also while the window is hidden, as
    // it mostly is: a label left hidden would stay so once it is shown.
    label->show();
}

// Always rich: the text is already made safe, and a text without tags
// would otherwise show its character references as written.
template <typename Label>
Label *newTextLabel()
{
    auto *label = new Label;
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    openOnlyWebLinks(label);
    return label;
}

bool sameEntries(const AdEntryList &a, const AdEntryList &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const AdEntry &x = a.at(i);
        const AdEntry &y = b.at(i);
        if (x.type != y.type || x.title != y.title || x.body != y.body || x.imagePath != y.imagePath
            || x.link != y.link)
            return false;
    }
    return true;
}

QString headingText(const QByteArray &type)
{
    // A category needs no markup; it shows as written.
    return QStringLiteral("<span style='font-family: Sans Serif; font-size: 12; font-weight: bold'>")
           + FeedText::toPlainHtml(QString::fromLatin1(type)) + QStringLiteral(":</span>");
}

QString entryText(const AdEntry &entry)
{
    return FeedText::toSafeHtml(entry.title) + QStringLiteral("<br/>") + FeedText::toSafeHtml(entry.body);
}

} // namespace

AdPanel::AdPanel(QObject *parent)
    : QObject(parent)
    , textTimer(new QTimer(this))
{
    decoders.setMaxThreadCount(MaxParallelDecodes);
    textTimer->setSingleShot(true);
    connect(textTimer, &QTimer::timeout, this, &AdPanel::writeTexts);
}

AdPanel::~AdPanel()
{
    // A decode still running reads a file and fills an image nobody waits
    // for; it ends on its own in a fraction of a second.
    decoders.waitForDone();
}

void AdPanel::forgetLabels()
{
    for (const Row &row : std::as_const(rows)) {
        delete row.picture;
        delete row.text;
    }
    for (const QPointer<QLabel> &heading : std::as_const(headings))
        delete heading;
    rows.clear();
    headings.clear();
    unwritten.clear();
}

void AdPanel::writeTexts()
{
    QElapsedTimer spent;
    spent.start();
    while (!unwritten.isEmpty()) {
        const UnwrittenText next = unwritten.takeFirst();
        if (!next.label)
            continue;
        // Made safe and measured here, within the budget, rather than in
        // the pass and the grid's next layout, which would do it for every
        // ad at once.
        next.label->setRichText(entryText(next.entry));
        if (spent.elapsed() >= TextBudgetMs)
            break;
    }
    if (!unwritten.isEmpty())
        textTimer->start(0);
}

void AdPanel::showPicture(QPointer<QLabel> &label, const QString &path, const QString &link)
{
    const QFileInfo file(path);
    Picture &known = pictures[path];
    if (known.size != file.size() || known.modified != file.lastModified()) {
        known = Picture();
        known.size = file.size();
        known.modified = file.lastModified();
        startDecode(path, known);
    }
    // A label already shown keeps its earlier picture until the newer one
    // is decoded.
    if (!label)
        label = new PictureLabel(known.pixmap, link);
    if (!known.decoded && !known.waiting.contains(label))
        known.waiting.append(label);
}

void AdPanel::startDecode(const QString &path, const Picture &version)
{
    auto *watcher = new QFutureWatcher<QImage>(this);
    ++decodesRunning;
    const qint64 size = version.size;
    const QDateTime modified = version.modified;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, path, size, modified] {
        watcher->deleteLater();
        --decodesRunning;
        onDecoded(path, size, modified, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&decoders, &BoundedPicture::fromFile, path, PictureBound));
}

void AdPanel::onDecoded(const QString &path, qint64 size, const QDateTime &modified, const QImage &image)
{
    auto known = pictures.find(path);
    // A newer version of the file arrived meanwhile; its own decode follows.
    if (known == pictures.end() || known->size != size || known->modified != modified)
        return;
    // Turned into a pixmap here: pixmaps belong to the GUI thread.
    known->pixmap = QPixmap::fromImage(image);
    known->decoded = true;
    for (const QPointer<QLabel> &label : std::as_const(known->waiting)) {
        if (label)
            label->setPixmap(known->pixmap);
    }
    known->waiting.clear();
}

bool AdPanel::layOut(QGridLayout *grid, const AdEntryList &entries)
{
    takeOut(grid);
    if (!sameEntries(entries, labelledEntries)) {
        forgetLabels();
        labelledEntries = entries;
        rows.resize(entries.size());
    }
    if (entries.isEmpty()) {
        Q_EMIT laidOut();
        return true;
    }

    // Keyed by the type's Latin-1 form: QByteArray orders byte by byte, so
    // capitals come before small letters and the empty type comes first.
    QMap<QByteArray, QList<int>> groups; // positions in entries
    for (int i = 0; i < entries.size(); ++i)
        groups[entries.at(i).type.toLatin1()].append(i);

    int gridRow = 0;
    bool complete = true;
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        bool headed = false;
        for (const int position : group.value()) {
            const AdEntry &entry = entries.at(position);
            if (!QFileInfo::exists(entry.imagePath)) {
                complete = false;
                continue;
            }
            if (!headed) {
                QPointer<QLabel> &heading = headings[group.key()];
                if (!heading) {
                    heading = newTextLabel<QLabel>();
                    heading->setText(headingText(group.key()));
                }
                place(grid, heading, gridRow++, 0);
                headed = true;
            }
            Row &row = rows[position];
            showPicture(row.picture, entry.imagePath, entry.link);
            if (!row.text) {
                row.text = newTextLabel<AdTextLabel>();
                unwritten.append({ row.text, entry });
            }
            place(grid, row.picture, gridRow, 0);
            place(grid, row.text, gridRow, 1);
            ++gridRow;
        }
    }
    writeTexts();
    Q_EMIT laidOut();
    return complete;
}

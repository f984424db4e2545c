#include "adpanel.h"

#include "boundedpicture.h"
#include "feedtext.h"
#include "weblink.h"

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

void clear(QGridLayout *grid)
{
    // The grid holds the labels of the previous pass and nothing else.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

void addTextLabel(QGridLayout *grid, const QString &html, int row, int column)
{
    auto *label = new QLabel;
    // Always rich: the text is already made safe, and a text without tags
    // would otherwise show its character references as written.
    label->setTextFormat(Qt::RichText);
    label->setText(html);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    openOnlyWebLinks(label);
    grid->addWidget(label, row, column);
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
{
    decoders.setMaxThreadCount(MaxParallelDecodes);
}

AdPanel::~AdPanel()
{
    // A decode still running reads a file and fills an image nobody waits
    // for; it ends on its own in a fraction of a second.
    decoders.waitForDone();
}

QLabel *AdPanel::pictureLabel(const QString &path, const QString &link)
{
    const QFileInfo file(path);
    Picture &known = pictures[path];
    if (known.size != file.size() || known.modified != file.lastModified()) {
        known = Picture();
        known.size = file.size();
        known.modified = file.lastModified();
        startDecode(path, known);
    }
    auto *label = new PictureLabel(known.pixmap, link);
    if (!known.decoded)
        known.waiting.append(label);
    return label;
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
    clear(grid);
    if (entries.isEmpty()) {
        Q_EMIT laidOut();
        return true;
    }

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
            if (!QFileInfo::exists(entry.imagePath)) {
                complete = false;
                continue;
            }
            if (!headed) {
                addTextLabel(grid, headingText(group.key()), row++, 0);
                headed = true;
            }
            grid->addWidget(pictureLabel(entry.imagePath, entry.link), row, 0);
            addTextLabel(grid, entryText(entry), row, 1);
            ++row;
        }
    }
    Q_EMIT laidOut();
    return complete;
}

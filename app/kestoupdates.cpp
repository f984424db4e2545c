// The version checker with its banner and dialog, and the ad panel.
#include "kesto.h"

#include "adupdate.h"
#include "boundedpicture.h"
#include "downloader.h"
#include "settingskeys.h"
#include "ui_kesto.h"
#include "update.h"
#include "updatebanner.h"
#include "updatedialog.h"
#include "updatesettings.h"
#include "versioncode.h"
#include "weblink.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The version feed's channel for this program, and the platform whose
// releases it offers.
const QString UpdateChannel = QStringLiteral("nolu-update");
const QString UpdatePlatform = QStringLiteral("win");

// The ad panel grows the window with its ads, so that a few are shown
// whole, but no further than this share of the screen; beyond that it
// scrolls. A window as large as every ad of a feed of long texts would be
// tens of thousands of pixels high, and take as many megabytes to draw.
constexpr int AdPanelMaxWidthPercent = 50;
constexpr int AdPanelMaxHeightPercent = 66;

class AdPanelFit : public QObject
{
public:
    explicit AdPanelFit(QScrollArea *panel)
        : QObject(panel)
        , area(panel)
        , content(panel->widget())
    {
        content->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The content's events go on while the area is torn down around it,
        // when the area is no longer a scroll area to ask anything of; a
        // layout request is only ever posted, so never arrives then.
        // The panel's own layout has acted on the request by now.
        if (event->type() == QEvent::LayoutRequest && watched == content)
            fit();
        return false;
    }

private:
    void fit()
    {
        const QSize wanted = area->widget()->minimumSizeHint();
        const QRect screen = area->screen()->availableGeometry();
        const int maxWidth = screen.width() * AdPanelMaxWidthPercent / 100;
        const int maxHeight = screen.height() * AdPanelMaxHeightPercent / 100;
        QSize size = wanted.boundedTo(QSize(maxWidth, maxHeight));
        // Room for the scroll bar that a cut side brings.
        if (wanted.height() > maxHeight)
            size.rwidth() = qMin(size.width() + area->verticalScrollBar()->sizeHint().width(), maxWidth);
        if (wanted.width() > maxWidth)
            size.rheight() = qMin(size.height() + area->horizontalScrollBar()->sizeHint().height(), maxHeight);
        area->setMinimumSize(size);
    }

    QScrollArea *const area;
    QWidget *const content;
};

} // namespace

void kesto::startUpdateCheck()
{
    if (updateChecker)
        return;
    // Fetches the feed at once, and again every day (or as often as the setup says).
    updateChecker = new Update(UpdateSettings::versionFeedUrl(), UpdateChannel, UpdatePlatform, this,
                               versionCheckIntervalMs);
    connect(updateChecker, &Update::newVersionAvailable, this, &kesto::onNewVersionAvailable,
            Qt::QueuedConnection);
}

void kesto::onAutoUpdateToggled(bool checked)
{
    QSettings().setValue(SettingsKeys::AutoUpdate, checked);
    if (checked) {
        startUpdateCheck();
    } else if (updateChecker) {
        // Stops the daily check and drops a fetch in progress.
        delete updateChecker;
        updateChecker = nullptr;
    }
}

void kesto::onNewVersionAvailable(uint version, QString description, QUrl link, QUrl updateImage,
                                  QString updateDesc)
{
    if (version <= VersionCode::Running)
        return;

    // The banner announces the newest release even when the user ignores
    // it; the picture follows when it has arrived.
    connect(imageDownloader, &Downloader::dataComplete, this, &kesto::onBannerDataReceived,
            Qt::UniqueConnection);
    imageDownloader->download(updateImage);
    // Always rich: the text is made safe, and a plain one would otherwise
    // show its character references as written.
    ui->bannerTextLabel->setTextFormat(Qt::RichText);
    ui->bannerTextLabel->setText(updateBannerText(updateDesc, link));

    if (version <= UpdateSettings::ignoredVersion())
        return;

    UpdateDialog dialog(version, description, QPixmap(IconPath), this);
    // A popup such as the tray menu would otherwise stay open above the
    // dialog and take its input.
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    dialog.exec();
    switch (dialog.choice()) {
    case UpdateDialog::IgnoreVersion:
        UpdateSettings::setIgnoredVersion(version);
        break;
    case UpdateDialog::VisitWebsite:
        openWebLink(link);
        break;
    case UpdateDialog::RemindLater:
        // The next check offers the release again.
        break;
    }
}

void kesto::onBannerDataReceived(QByteArray bannerData)
{
    // A picture that cannot be decoded, or is too large to, leaves the
    // label empty; the text still carries the banner. One that is larger
    // than the label is scaled down to fit it. Decoding the largest one
    // accepted takes longer than a frame, so it runs on a worker thread.
    auto *decoding = new QFutureWatcher<QImage>(this);
    bannerDecoding = decoding;
    connect(decoding, &QFutureWatcherBase::finished, this, [this, decoding] {
        decoding->deleteLater();
        if (decoding != bannerDecoding)
            return;
        bannerDecoding = nullptr;
        ui->bannerLabel->setPixmap(QPixmap::fromImage(decoding->result()));
        setBannerVisible(true);
    });
    decoding->setFuture(QtConcurrent::run(&BoundedPicture::fromData, bannerData, ui->bannerLabel->maximumSize()));
}

void kesto::setBannerVisible(bool visible)
{
    ui->bannerLabel->setVisible(visible);
    ui->bannerTextLabel->setVisible(visible);
}

void kesto::startAdUpdate()
{
    // Fetched once per run, whether or not auto-update is on.
    adPanel = new AdPanel(this);
    new AdPanelFit(ui->adScrollArea);
    // Until there are ads the tabs take the whole width; an empty panel
    // would leave a grey strip beside them.
    ui->adScrollArea->hide();
    adUpdate = new AdUpdate(UpdateSettings::adFeedUrl(), this);
    connect(adUpdate, &AdUpdate::contentReceived, this, &kesto::onContentReceived,
            Qt::QueuedConnection);
}

void kesto::onContentReceived(AdEntryList adEntryList)
{
    adEntries = adEntryList;
    // The pictures are still on their way: the panel is laid out afresh
    // until all of them are on disk.
    if (!adTimer) {
        adTimer = new QTimer(this);
        connect(adTimer, &QTimer::timeout, this, &kesto::onAdUpdateTimer);
    }
    adTimer->start(AdLayoutIntervalMs);
}

void kesto::onAdUpdateTimer()
{
    // Checked before the pass, so that the pass sees every picture that
    // is ever going to arrive.
    const bool downloadsOver = !adUpdate || !adUpdate->isBusy();
    const bool complete = adPanel->layOut(ui->gridLayout, adEntries);
    ui->adScrollArea->setVisible(ui->gridLayout->count() > 0);
    // A picture whose download is over and failed never comes: passes for
    // it would only wake the machine every 2 s for the rest of the run.
    if (complete || downloadsOver)
        adTimer->stop();
}

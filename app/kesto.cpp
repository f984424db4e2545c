#include "kesto.h"

#include "channelsystemfactory.h"
#include "devicelistview.h"
#include "downloader.h"
#include "firewallprobefactory.h"
#include "inputnotice.h"
#include "interactionsystemfactory.h"
#include "noluversion.h"
#include "portowner.h"
#include "portownerfactory.h"
#include "settingskeys.h"
#include "reachabilitydialog.h"
#include "startupmessage.h"
#include "ui_kesto.h"
#include "versioncode.h"
#include "weblink.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSettings>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

// Resources built into a static library are registered by hand.
static void initResources()
{
    Q_INIT_RESOURCE(nolu);
}

namespace {

// The 16 pixel picture plus larger renderings, so that trays and window
// lists on dense screens do not scale the small one up.
QIcon applicationIcon(const QString &smallest)
{
    QIcon icon(smallest);
    for (int size : { 32, 48, 256 })
        icon.addFile(QStringLiteral(":/kesto/Resources/icon3_%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace

kesto::kesto(QWidget *parent, Qt::WindowFlags flags)
    : kesto(ReceiverSetup(), parent, flags)
{
}

kesto::kesto(const ReceiverSetup &setup, QWidget *parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , ui(std::make_unique<Ui::Nolu>())
    , trayIcon(this)
    , receiver(setup.port, setup.inputSystem, setup.clock)
    , listener(setup.interactionSeams ? setup.interactionSeams() : createInteractionSeams(), this)
    , channel(setup.channelSystem ? setup.channelSystem : Rdp::createChannelSystem(), setup.clock)
    , launchCheckTimer(this)
    , healthTimer(this)
    , imageDownloader(new Downloader(this))
    , versionCheckIntervalMs(setup.versionCheckIntervalMs)
{
    initResources();

    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Title bar with a close button only; replaces the creator's flags.
    setWindowFlags(Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                   | Qt::CustomizeWindowHint);
    setWindowTitle(tr("Nolu receiver"));
    setWindowIcon(applicationIcon(IconPath));
    ui->kestoVersionLabel->setText(QLatin1String(NoluVersion::Text) + QLatin1Char(' '));
    // The banner's text comes from the version feed, which anyone on the
    // way can rewrite: its links may lead to web pages only.
    openOnlyWebLinks(ui->bannerTextLabel);

    connect(ui->actionShowChooser, &QAction::triggered, this, &kesto::onShowChooserTriggered);
    connect(ui->actionQuit, &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(ui->actionLaunchAtStartup, &QAction::toggled, this, &kesto::onLaunchAtStartupToggled);
    connect(ui->actionAutoUpdate, &QAction::toggled, this, &kesto::onAutoUpdateToggled);
    connect(&launchCheckTimer, &QTimer::timeout, this, &kesto::checkLaunchAtStartup);

    trayIcon.setIcon(applicationIcon(IconPath));
    trayIcon.setContextMenu(createPopupMenu());
    trayIcon.setVisible(true);
    connect(&trayIcon, &QSystemTrayIcon::activated, this, &kesto::onSystemTrayActivated);

    deviceListView = std::make_unique<DeviceListView>(ui->deviceListScrollArea, [this](QPushButton *button, bool paired) {
        return connect(button, &QPushButton::clicked, this, paired ? &kesto::onUnpairClicked : &kesto::onPairClicked);
    });
    // Under the list: the user's most common question, answered on demand.
    reachabilityButton = new QPushButton(tr("Why is my phone not listed?"), ui->device);
    reachabilityButton->setObjectName(QStringLiteral("reachabilityButton"));
    reachabilityButton->setFlat(true);
    reachabilityButton->setCursor(Qt::PointingHandCursor);
    reachabilityButton->setStyleSheet(QStringLiteral("QPushButton { color: #0000ff; text-decoration: underline; "
                                                     "text-align: left; border: none; padding: 2px; }"));
    ui->verticalLayout_4->addWidget(reachabilityButton, 0, Qt::AlignLeft);
    connect(reachabilityButton, &QPushButton::clicked, this, &kesto::onReachabilityClicked);
    launchCheckTimer.setObjectName(QStringLiteral("launchCheckTimer"));
    healthTimer.setObjectName(QStringLiteral("healthTimer"));
    healthTimer.setInterval(HealthIntervalMs);
    connect(&healthTimer, &QTimer::timeout, this, &kesto::onHealthTimer);

    connect(&receiver, &Receiver::deviceListChanged, this, &kesto::onListChanged, Qt::QueuedConnection);
    connect(&receiver, &Receiver::communicationError, this, &kesto::onError, Qt::QueuedConnection);
    connect(&receiver, &Receiver::inputAvailabilityChanged, this, &kesto::onInputAvailabilityChanged,
            Qt::QueuedConnection);
    receiver.start();
    // Runs the first evaluation of the listener while the channel is still
    // uninitialised.
    onListChanged(receiver.deviceList());
    connectRdpEnhancements();

    configureOnFirstRun();
    const bool autoUpdate = QSettings().value(SettingsKeys::AutoUpdate, false).toBool();
    // When this toggles the action, onAutoUpdateToggled starts the checker,
    // and startUpdateCheck below finds it there.
    ui->actionAutoUpdate->setChecked(autoUpdate);
    checkLaunchAtStartup();
    if (autoUpdate)
        startUpdateCheck();
    startAdUpdate();
    setBannerVisible(false);

    // winId() creates the native window; from here on it receives the
    // session's remote connects and disconnects.
    channel.setup(quintptr(winId()));
    updateIpAddresses();
    onInputAvailabilityChanged();
}

// Members go in reverse order: the channel says goodbye to the client and
// closes, the listener removes its hook, and the receiver's thread has ended
// before the tray icon leaves and the widgets are deleted.
kesto::~kesto() = default;

QMenu *kesto::createPopupMenu()
{
    auto *menu = new QMenu(this);
    menu->addAction(ui->actionShowChooser);
    menu->addSeparator();
    menu->addAction(ui->actionLaunchAtStartup);
    menu->addAction(ui->actionAutoUpdate);
    menu->addAction(ui->actionQuit);
    return menu;
}

void kesto::updateIpAddresses()
{
    updateIpAddresses(QNetworkInterface::allAddresses());
}

void kesto::updateIpAddresses(const QList<QHostAddress> &addresses)
{
    // An empty list says nothing about the addresses: keep the line as it is.
    if (addresses.isEmpty())
        return;

    QString text;
    for (const QHostAddress &address : addresses) {
        if (address.isNull() || address == QHostAddress(QHostAddress::LocalHost)
            || address == QHostAddress(QHostAddress::LocalHostIPv6)
            || address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        if (!text.isEmpty())
            text += tr(", ");
        text += address.toString();
    }
    // Loopback alone reaches no phone.
    if (text.isEmpty())
        text = tr("no network found");
    ui->ipAddressLabel->setText(text);
    deviceListView->setPlaceholderText(
        tr("No phone yet. Open the Nolu app on your phone, on the same network as this computer: this "
           "computer appears in the app, and the phone appears here.")
        + QStringLiteral("\n\n") + tr("This computer's addresses: %1").arg(text));
}

void kesto::hideEvent(QHideEvent *event)
{
    QMainWindow::hideEvent(event);
    healthTimer.stop();
}

void kesto::onHealthTimer()
{
    deviceListView->showHealth(receiver.deviceList(), receiver.elapsedMs());
    if (reachabilityDialog && reachabilityDialog->isVisible())
        reachabilityDialog->showReceiverLines();
}

void kesto::onReachabilityClicked()
{
    if (!reachabilityDialog)
        reachabilityDialog = new ReachabilityDialog(receiver, createFirewallProbe(), createPortOwnerLookup(), this);
    reachabilityDialog->checkAgain();
    reachabilityDialog->show();
    reachabilityDialog->raise();
    reachabilityDialog->activateWindow();
}

void kesto::onShowChooserTriggered()
{
    updateIpAddresses();
    // Hidden and shown anew, the window comes to the front.
    hide();
    show();
}

void kesto::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    // "Quit" lives in the tray menu. Without a tray the window is the only
    // way in, so closing it must end the program, or nothing could.
    if (event->isAccepted() && !QSystemTrayIcon::isSystemTrayAvailable())
        QCoreApplication::quit();
}

// Input may come and go while the program runs: the desktop's approval
// arrives late, and a grant can end.
void kesto::onInputAvailabilityChanged()
{
    const QString notice = inputNotice(receiver.inputAvailability(), QGuiApplication::platformName(),
                                       qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"));
    if (!inputNoticeLabel) {
        if (notice.isEmpty())
            return;
        inputNoticeLabel = new QLabel(ui->optionLaunchAtStartup->parentWidget());
        inputNoticeLabel->setObjectName(QStringLiteral("inputNoticeLabel"));
        inputNoticeLabel->setTextFormat(Qt::PlainText);
        inputNoticeLabel->setWordWrap(true);
        // Row 2 of the Options grid is free, between the options and the spacer.
        ui->gridLayout_3->addWidget(inputNoticeLabel, 2, 0);
    }
    inputNoticeLabel->setText(notice);
    inputNoticeLabel->setVisible(!notice.isEmpty());
}

void kesto::onError(QString message)
{
    if (receiver.listening().state != Receiver::Listening::Failed) {
        showError(message, QString());
        return;
    }
    // The box names the program that holds the port where the system tells
    // which; asked off the GUI thread, bounded by the lookup's time-out.
    std::shared_ptr<PortOwnerLookup> lookup = createPortOwnerLookup();
    const quint16 port = receiver.listenPort();
    auto *answer = new QFutureWatcher<std::optional<PortOwner>>(this);
    connect(answer, &QFutureWatcher<std::optional<PortOwner>>::finished, this, [this, answer, message, port] {
        const std::optional<PortOwner> owner = answer->result();
        answer->deleteLater();
        showError(message, owner ? ReachabilityChecklist::portOwnerText(port, *owner) : QString());
    });
    answer->setFuture(QtConcurrent::run([lookup, port] { return lookup->udpPortOwner(port); }));
}

void kesto::showError(const QString &message, const QString &detail)
{
    QMessageBox box(QMessageBox::Critical, tr("Error"), message, QMessageBox::Ok);
    // A program's name is its maker's choice: shown as plain text, which
    // the box's automatic text format would not promise.
    if (!detail.isEmpty())
        box.setInformativeText(Qt::convertFromPlainText(detail, Qt::WhiteSpaceNormal));
    box.exec();
    QCoreApplication::exit(0);
}

void kesto::onSystemTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        onShowChooserTriggered();
}

void kesto::onMessageReceived(QString message)
{
    const std::optional<int> version = StartupMessage::openedVersion(message);
    if (!version)
        return;

    onShowChooserTriggered();
    if (*version == int(VersionCode::Running))
        return;
    if (otherVersionBox) {
        // The box already asks what to do; a second one on top would ask
        // the same again once the first is answered.
        otherVersionBox->raise();
        otherVersionBox->activateWindow();
        return;
    }

    QMessageBox box(this);
    otherVersionBox = &box;
    QPushButton *keepRunning = box.addButton(tr("Keep Running"), QMessageBox::AcceptRole);
    QPushButton *quitThisInstance = box.addButton(tr("Quit this Instance"), QMessageBox::DestructiveRole);
    box.setDefaultButton(keepRunning);
    // Closing the box is keeping this instance, not an undecided state.
    box.setEscapeButton(keepRunning);
    box.setTextFormat(Qt::RichText);
    box.setText(QStringLiteral("<span style='font-size: 12px; font-weight: bold'>")
                + tr("You tried to start version") + QLatin1Char(' ')
                + QString::number(*version / 16) + QLatin1Char('.') + QString::number(*version % 16)
                + QLatin1Char(' ') + tr("of the Nolu receiver while") + QLatin1Char(' ')
                + QLatin1String(NoluVersion::Text) + QStringLiteral("  ")
                + tr("is currently running") + QStringLiteral("</span><br>"));
    box.setInformativeText(tr("If you want to start the other version, please quit this instance of Nolu first."));
    box.setWindowTitle(tr("Tried to start another Nolu receiver"));
    box.setIcon(QMessageBox::Warning);

    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    box.exec();
    if (box.clickedButton() == quitThisInstance)
        QCoreApplication::exit(0);
}

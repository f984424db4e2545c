#ifndef NOLU_KESTO_H
#define NOLU_KESTO_H

#include "adentry.h"
#include "adpanel.h"
#include "interactionlistener.h"
#include "interactionsystem.h"
#include "receiver.h"
#include "windowinformationchannel.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

class AdUpdate;
class DeviceListView;
class Downloader;
class MonotonicClock;
class QHostAddress;
class QLabel;
class QCloseEvent;
class QMenu;
class QMessageBox;
class QPushButton;
class ReachabilityDialog;
class Update;
namespace Input { class System; }
namespace Rdp { class ChannelSystem; }
namespace Ui { class Nolu; }

// What the window's receiver, interaction listener and channel run on. The
// defaults are the real port, this desktop's input system, the system clock,
// this desktop's hook and accessibility interface and its remote desktop
// services; tests and the start-up benchmark give their own.
struct ReceiverSetup
{
    quint16 port = Receiver::DefaultPort;
    std::shared_ptr<Input::System> inputSystem;
    std::shared_ptr<const MonotonicClock> clock;
    std::function<Interaction::Seams()> interactionSeams;
    std::shared_ptr<Rdp::ChannelSystem> channelSystem;
    // milliseconds between two checks of the version feed; 0 for once a day
    int versionCheckIntervalMs = 0;
};

// The program's only window and the owner of every long-lived object. Mostly
// hidden: the tray icon and its menu are what the user sees.
class kesto : public QMainWindow
{
    Q_OBJECT

public:
    explicit kesto(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    kesto(const ReceiverSetup &setup, QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~kesto() override;

    QMenu *createPopupMenu() override;

    // Shows the computer's IPv4 addresses, loopback left out.
    void updateIpAddresses();
    void updateIpAddresses(const QList<QHostAddress> &addresses);

private Q_SLOTS:
    void checkLaunchAtStartup();
    void onLaunchAtStartupToggled(bool checked);
    void onAutoUpdateToggled(bool checked);
    void onShowChooserTriggered();
    void onPairClicked();
    void onUnpairClicked();
    void onListChanged(Receiver::DeviceList devices);
    void onError(QString message);
    void onInputAvailabilityChanged();
    void onSystemTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageReceived(QString message);
    void onNewVersionAvailable(uint version, QString description, QUrl link, QUrl updateImage,
                               QString updateDesc);
    void onBannerDataReceived(QByteArray bannerData);
    void onContentReceived(AdEntryList adEntryList);
    void onAdUpdateTimer();
    void doInteractionListeningIfNecessary();
    void onUserInteractionClicked(bool wasMe, InteractionListenerBase::WidgetType type, QPoint point);
    void onWindowInformationChannelConnected();
    void onWindowInformationChannelDisconnected();
    void onWindowInformationChannelStateChanged(Rdp::WindowInformationChannel::State state);
    void onWindowInformationChannelUnanswered();
    void onRdpUnicodeCharacter(uint unicode);
    void onHealthTimer();
    void onReachabilityClicked();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // milliseconds between checks while the start-at-logon state is unknown
    static constexpr int LaunchCheckRetryMs = 3000;
    // milliseconds between updates of what the window tells of the phones'
    // health, while it is visible
    static constexpr int HealthIntervalMs = 1000;
    // milliseconds between layout passes of the ad panel while pictures are
    // still on their way
    static constexpr int AdLayoutIntervalMs = 2000;
    static inline const QString IconPath = QStringLiteral(":/kesto/Resources/icon3_16.png");

    // Start at logon: 1 registered for this executable, -1 not, 0 unknown.
    void setLaunchAtStartup(bool enable);
    int launchAtStartupState();
    // The first run sets the defaults and shows the window; later runs
    // start in the tray.
    void configureOnFirstRun();
    void changePairing(bool paired);
    // Creates the version checker unless there is one already.
    void startUpdateCheck();
    // Both banner labels, the picture and the text, show or hide together.
    void setBannerVisible(bool visible);
    void startAdUpdate();
    // One plain line on the Options tab when input cannot reach this desktop.
    QLabel *inputNoticeLabel = nullptr;
    // The queued connections between the listener, the channel, the
    // receiver and this window.
    void connectRdpEnhancements();
    // Releases every key the client pressed by scan code over the channel.
    void releaseChannelKeys();
    // The error box; detail, when there is one, goes below the message.
    void showError(const QString &message, const QString &detail);

    std::unique_ptr<Ui::Nolu> ui;
    QSystemTrayIcon trayIcon;
    Receiver receiver;
    // Declared after the receiver, so both go before it; the channel first,
    // which sends its closing announcement while the listener still exists.
    InteractionListener listener;          // child of the window
    Rdp::WindowInformationChannel channel; // no parent
    // Scan-code strokes of the client still held down, as their stroke value
    // without the release bit. A key never outlives the channel that
    // pressed it; the receiver releases the rest when it stops.
    QSet<uint> channelHeldKeys;
    // A caret report is queued behind the characters typed so far.
    bool caretReportPending = false;
    QTimer launchCheckTimer;
    QTimer healthTimer; // runs only while the window is visible
    Downloader *imageDownloader;       // the update banner's picture; child of the window
    QTimer *adTimer = nullptr;         // child of the window once the ad list is here
    Update *updateChecker = nullptr;   // child of the window while auto-update is on
    AdUpdate *adUpdate = nullptr;      // child of the window
    const int versionCheckIntervalMs;
    AdEntryList adEntries;
    AdPanel *adPanel = nullptr;        // lays out adEntries, keeps their pictures; child of the window
    const QObject *bannerDecoding = nullptr; // the latest banner picture's decode; earlier ones go unheard
    // The "other version" dialog while it is up; later starts raise it
    // instead of stacking another one.
    QPointer<QMessageBox> otherVersionBox;
    std::unique_ptr<DeviceListView> deviceListView;
    QPushButton *reachabilityButton = nullptr;
    ReachabilityDialog *reachabilityDialog = nullptr; // child of the window once opened
};

#endif // NOLU_KESTO_H

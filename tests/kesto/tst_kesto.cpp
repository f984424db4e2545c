/*
 * Tests the receiver's main window class kesto on a real X display with a tray host. The tests
 * cover its texts and window properties, its tray icon and menu, its address line, the dialog
 * shown when another start announces itself, the error box when its UDP port is taken, and what
 * closing or quitting does. Before each test the settings are cleared except "configured", and a
 * fresh tray host is created. makeWindow builds each window with a recording input system. Modal
 * boxes are read and answered by BoxWatcher polling from within their own loops. Tests that depend
 * on the application loop ending run it through runEventLoop, whose guard ends a loop nobody quits
 * with 99.
 */
#include "httptestserver.h"
#include "loopback.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "recordinginputsystem.h"
#include "systemtrayhost.h"
#include "x11windows.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextDocument>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// What a modal message box showed while it was up.
struct SeenBox
{
    // Stays false when no box came up; the other fields mean something only when it is true.
    bool appeared = false;
    QString title;
    QString text;
    QString informativeText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Whether the box had a parent widget, which separates the window's own dialogs from the error
    // box shown without one.
    bool hasParent = false;
    QStringList buttons;
    // One role per entry of buttons, in the same order.
    QList<QMessageBox::ButtonRole> roles;
    QString defaultButton;
};

// Records the first modal message box that comes up and presses the button
// with the given text (or the box's only button).
class BoxWatcher : public QObject
{
public:
    // Polling starts at construction, so the watcher must exist before the box opens. A modal box
    // runs its own event loop, in which the timer keeps firing.
    explicit BoxWatcher(const QString &press = QString())
        : buttonToPress(press)
    {
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &BoxWatcher::look);
        timer.start();
    }

    SeenBox seen;

private:
    void look()
    {
        // Only a visible modal QMessageBox counts; other modal widgets are passed over.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped at once, so only the first box is recorded and answered.
        timer.stop();
        seen.appeared = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.icon = box->icon();
        seen.hasParent = box->parentWidget() != nullptr;
        QAbstractButton *target = nullptr;
        const QList<QAbstractButton *> buttons = box->buttons();
        for (QAbstractButton *button : buttons) {
            seen.buttons.append(button->text());
            seen.roles.append(box->buttonRole(button));
            // A box with one button gets it pressed whatever its text. With several buttons and no
            // text match, target stays null and the box is rejected.
            if (button->text() == buttonToPress || buttons.size() == 1)
                target = button;
        }
        if (box->defaultButton())
            seen.defaultButton = box->defaultButton()->text();
        if (target)
            target->click();
        else
            box->reject();
    }

    QString buttonToPress;
    QTimer timer;
};

// Runs the application's event loop until something quits it; a loop that
// is never quit ends with 99 instead of hanging the test run.
int runEventLoop(const std::function<void()> &start)
{
    // The start function runs from inside the loop, so anything it opens or queues sees a running
    // exec().
    QTimer::singleShot(0, qApp, start);
    QTimer guard;
    guard.setSingleShot(true);
    // The guard is local and dies when this function returns, so it cannot end a later test's
    // loop.
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(60000);
    return QCoreApplication::exec();
}

// The exit code of an event loop that nothing else ended.
constexpr int KeptRunning = 7;

// Turns UTF-8 literals into a QStringList for the data rows.
QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// Looks a child up by object name. When it is missing, a warning names both class and name, and
// null is returned for the caller's QVERIFY to catch.
template <typename T>
T *child(QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qWarning("no %s named %s", T::staticMetaObject.className(), name);
    return found;
}

} // namespace

class tst_kesto : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void constructorSetsTexts_data();
    void constructorSetsTexts();
    void opensOnTheDevicesTab();
    void windowProperties();
    void formConnections();
    void tabOrder();
    void trayMenu();

    void addresses_data();
    void addresses();

    void messages_data();
    void messages();
    void quitThisInstance();
    void otherVersionStartsShowOneDialog();

    void errorBox();

    void withoutSystemTrayTheWindowShows();
    void withSystemTrayTheWindowStartsHidden();
    void trayActivation_data();
    void trayActivation();
    void trayDoubleClickShowsWindow();
    void closeHidesAndKeepsRunning();
    void closeWindow_data();
    void closeWindow();
    void quitEndsAndReleasesEverything();

private:
    // A later run: the settings say the program has run before.
    std::unique_ptr<kesto> makeWindow(quint16 port = 0);
    // The tray shows exactly one icon, and it is the one this process docked
    // last (Qt docks anew when it learns of a tray that started just before).
    bool trayShowsIcon();

    // Made anew in init and removed in cleanup. Tests that need no tray remove it earlier and wait
    // until Qt notices.
    std::unique_ptr<SystemTrayHost> tray;
    // Lives for the whole run, so every feed request of every window ends at this loopback server.
    HttpTestServer feeds;
};

void tst_kesto::initTestCase()
{
    // A default-constructed QSettings uses these names, so every QSettings() in the tests and in
    // the window addresses the same store.
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    // The window fetches its feeds from the update server; here every
    // request ends at a loopback server that knows no page.
    feeds.useAsProxy();
}

void tst_kesto::init()
{
    // Empty store plus "configured" makes each window believe it has been set up on an earlier
    // run.
    QSettings().clear();
    QSettings().setValue(QStringLiteral("configured"), true);
    tray = std::make_unique<SystemTrayHost>();
    QVERIFY(tray->isValid());
}

void tst_kesto::cleanup()
{
    tray.reset();
}

// Port 0 unless a test needs a specific one. The Dialog type with title and menu hints goes in;
// windowProperties checks that the window ends up a plain Window with close and customize hints
// added.
std::unique_ptr<kesto> tst_kesto::makeWindow(quint16 port)
{
    ReceiverSetup setup;
    setup.port = port;
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    return std::make_unique<kesto>(setup, nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
}

// Looks for Qt's created tray widget and decides on the first one found. The tray must list
// exactly that widget's window id and nothing else, and the widget must be exposed.
bool tst_kesto::trayShowsIcon()
{
    const QWidgetList widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() != QLatin1String("QSystemTrayIconSys")
            || !widget->testAttribute(Qt::WA_WState_Created))
            continue;
        // Exposed: the icon's toolkit side knows it is on screen and takes clicks.
        return tray->icons() == QList<unsigned long> { static_cast<unsigned long>(widget->winId()) }
            && widget->windowHandle() && widget->windowHandle()->isExposed();
    }
    return false;
}

void tst_kesto::constructorSetsTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // The form's placeholder is replaced by the first evaluation during
    // construction, with no channel connected yet.
    QTest::newRow("rdpVCStatusLabel") << "rdpVCStatusLabel" << "Nolu Revo assistive RDP enhancements inactive";
    QTest::newRow("kestoVersionLabel") << "kestoVersionLabel" << "3.2 ";
}

void tst_kesto::constructorSetsTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    auto window = makeWindow();
    auto *label = window->findChild<QLabel *>(name);
    QVERIFY(label);
    QCOMPARE(label->text(), text);
}

void tst_kesto::opensOnTheDevicesTab()
{
    auto window = makeWindow();
    auto *tabWidget = child<QTabWidget>(window.get(), "tabWidget");
    QVERIFY(tabWidget);
    QCOMPARE(tabWidget->currentWidget(), child<QWidget>(window.get(), "device"));
    QVERIFY(tabWidget->currentWidget()->isAncestorOf(child<QWidget>(window.get(), "deviceListScrollArea")));
}

void tst_kesto::windowProperties()
{
    auto window = makeWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("Nolu receiver"));
    QVERIFY(window->isWindow());
    // The type bits are masked off, so the hints and the window type are compared separately.
    const Qt::WindowFlags hints = window->windowFlags() & ~Qt::WindowType_Mask;
    QCOMPARE(hints, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                        | Qt::CustomizeWindowHint);
    QCOMPARE(window->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    // Closing must not delete the window; closeHidesAndKeepsRunning relies on the object surviving
    // a close.
    QVERIFY(!window->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!window->windowIcon().isNull());
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(16, 16)));
    QVERIFY(window->windowIcon().availableSizes().contains(QSize(256, 256)));
    const QString copyright = child<QLabel>(window.get(), "kestoCopyrightLabel")->text();
    QVERIFY(copyright.contains(QStringLiteral("<a href=")));
    QVERIFY(child<QLabel>(window.get(), "kestoCopyrightLabel")->openExternalLinks());
}

void tst_kesto::formConnections()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const struct
    {
        const char *action;
        const char *box;
    } pairs[] = { { "actionAutoUpdate", "optionAutoUpdate" }, { "actionLaunchAtStartup", "optionLaunchAtStartup" } };
    for (const auto &pair : pairs) {
        auto *action = child<QAction>(window.get(), pair.action);
        auto *box = child<QCheckBox>(window.get(), pair.box);
        QVERIFY(action && box);
        // The third tab holds the two check boxes; they must be visible before a mouse click can
        // reach them.
        child<QTabWidget>(window.get(), "tabWidget")->setCurrentIndex(2);
        box->setEnabled(true);
        action->setEnabled(true);
        QTRY_VERIFY(box->isVisible() && !box->size().isEmpty());
        // Both values are taken before the loop: the action is flipped and then set back, and the
        // box must follow each time.
        for (bool state : { !action->isChecked(), action->isChecked() }) {
            action->setChecked(state);
            QCOMPARE(box->isChecked(), state);
        }
        const bool before = box->isChecked();
        // On the indicator: only it and the text take clicks, not the whole row.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
        QCOMPARE(box->isChecked(), !before);
        QCOMPARE(action->isChecked(), !before);
    }
}

void tst_kesto::tabOrder()
{
    auto window = makeWindow();
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto *tabWidget = child<QTabWidget>(window.get(), "tabWidget");
    tabWidget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(tabWidget->hasFocus() || tabWidget->isAncestorOf(QApplication::focusWidget()));
    // One Tab from the tab widget or its focused child must reach the device list's scroll area.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(window.get(), "deviceListScrollArea"));
}

void tst_kesto::trayMenu()
{
    auto window = makeWindow();
    auto *trayIcon = window->findChild<QSystemTrayIcon *>();
    QVERIFY(trayIcon);
    QVERIFY(trayIcon->isVisible());
    QVERIFY(!trayIcon->icon().isNull());
    QMenu *menu = trayIcon->contextMenu();
    QVERIFY(menu);
    QCOMPARE(menu->parent(), window.get());
    const QList<QAction *> entries = menu->actions();
    // Five entries in this order, with the separator as the second. Its expected text is the null
    // string at index 1.
    QCOMPARE(entries.size(), 5);
    QCOMPARE(entries.at(0), child<QAction>(window.get(), "actionShowChooser"));
    QVERIFY(entries.at(1)->isSeparator());
    QCOMPARE(entries.at(2), child<QAction>(window.get(), "actionLaunchAtStartup"));
    QCOMPARE(entries.at(3), child<QAction>(window.get(), "actionAutoUpdate"));
    QCOMPARE(entries.at(4), child<QAction>(window.get(), "actionQuit"));
    const QStringList texts = { QStringLiteral("Show Chooser"), QString(), QStringLiteral("Launch at Startup"),
                                QStringLiteral("Check for updates"), QStringLiteral("Quit") };
    for (int i = 0; i < entries.size(); ++i)
        QCOMPARE(entries.at(i)->text(), texts.at(i));
}

void tst_kesto::addresses_data()
{
    QTest::addColumn<QStringList>("before"); // addresses shown first; empty: none
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QString>("line");

    QTest::newRow("one address among loopback and IPv6")
        << QStringList() << texts({ "192.168.1.5", "127.0.0.1", "::1", "fe80::1" }) << "192.168.1.5";
    QTest::newRow("two addresses keep their order")
        << QStringList() << texts({ "10.0.0.2", "192.168.1.5" }) << "10.0.0.2, 192.168.1.5";
    QTest::newRow("only loopback and IPv6: no network")
        << texts({ "10.0.0.2" }) << texts({ "127.0.0.1", "::1", "fe80::1" }) << "no network found";
    QTest::newRow("only loopback at start: no network")
        << QStringList() << texts({ "127.0.0.1" }) << "no network found";
    QTest::newRow("IPv4 written as IPv6 is IPv6")
        << QStringList() << texts({ "::ffff:10.0.0.3", "10.0.0.4" }) << "10.0.0.4";
    // An empty list keeps the earlier line, while a list with only loopback and IPv6 replaces it
    // with "no network found".
    QTest::newRow("no address leaves the line")
        << texts({ "10.0.0.2", "10.0.0.7" }) << QStringList() << "10.0.0.2, 10.0.0.7";
}

void tst_kesto::addresses()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, addresses);
    QFETCH(QString, line);

    const auto toAddresses = [](const QStringList &texts) {
        QList<QHostAddress> list;
        for (const QString &text : texts)
            list.append(QHostAddress(text));
        return list;
    };
    auto window = makeWindow();
    // The "before" list is applied first, so the rows can show whether the second call replaces or
    // keeps its line.
    if (!before.isEmpty())
        window->updateIpAddresses(toAddresses(before));
    window->updateIpAddresses(toAddresses(addresses));
    QCOMPARE(child<QLabel>(window.get(), "ipAddressLabel")->text(), line);
}

void tst_kesto::messages_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("windowComesUp");
    QTest::addColumn<QString>("dialogVersion"); // null: no dialog

    QTest::newRow("same version") << "open 3.2 " << true << QString();
    QTest::newRow("older minor") << "open 3.1" << true << "3.1";
    QTest::newRow("two-digit minor") << "open 3.10" << true << "3.10";
    QTest::newRow("major wraps to the same code") << "open 19.2" << true << QString();
    // A message with open but no readable major.minor version still shows the dialog, with the
    // version as 0.0.
    QTest::newRow("three-part version") << "open 3.2.1" << true << "0.0";
    QTest::newRow("open alone") << "open" << true << "0.0";
    QTest::newRow("version is no number") << "open x.y" << true << "0.0";
    QTest::newRow("extra blanks") << "  open   3.1 " << true << "3.1";
    QTest::newRow("other command") << "close 3.2" << false << QString();
    // The command word is matched case-sensitively: "OPEN" neither shows the window nor opens a
    // dialog.
    QTest::newRow("open in capitals") << "OPEN 3.1" << false << QString();
    QTest::newRow("empty message") << "" << false << QString();
}

void tst_kesto::messages()
{
    QFETCH(QString, message);
    QFETCH(bool, windowComesUp);
    QFETCH(QString, dialogVersion);

    auto window = makeWindow();
    QVERIFY(!window->isVisible());

    BoxWatcher watcher(QStringLiteral("Keep Running"));
    // Called directly, so any box runs its modal loop inside this call. The watcher presses "Keep
    // Running" there, and the call returns only after the box has closed.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onMessageReceived", Qt::DirectConnection,
                                      Q_ARG(QString, message)));
    QCoreApplication::processEvents();
    QCOMPARE(window->isVisible(), windowComesUp);
    // A box must appear exactly for the rows that name a version.
    QCOMPARE(watcher.seen.appeared, !dialogVersion.isNull());
    if (dialogVersion.isNull())
        return;

    const SeenBox &box = watcher.seen;
    QCOMPARE(box.title, QStringLiteral("Tried to start another Nolu receiver"));
    QCOMPARE(box.text, QStringLiteral("<span style='font-size: 12px; font-weight: bold'>You tried to start version ")
                           + dialogVersion
                           + QStringLiteral(" of the Nolu receiver while 3.2  is currently running</span><br>"));
    QCOMPARE(box.informativeText,
             QStringLiteral("If you want to start the other version, please quit this instance of Nolu first."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.hasParent);
    // The button order and roles are compared as lists, so an extra or reordered button fails the
    // row.
    QCOMPARE(box.buttons, (QStringList { QStringLiteral("Keep Running"), QStringLiteral("Quit this Instance") }));
    QCOMPARE(box.roles, (QList<QMessageBox::ButtonRole> { QMessageBox::AcceptRole, QMessageBox::DestructiveRole }));
    QCOMPARE(box.defaultButton, QStringLiteral("Keep Running"));
    // "Keep Running" leaves the instance as it was.
    QVERIFY(window->isVisible());
}

void tst_kesto::quitThisInstance()
{
    auto window = makeWindow();
    BoxWatcher watcher(QStringLiteral("Quit this Instance"));
    // Queued, so the box opens inside runEventLoop's exec(). Pressing "Quit this Instance" must
    // end that loop with 0, not the guard's 99.
    const int code = runEventLoop([&] {
        QMetaObject::invokeMethod(window.get(), "onMessageReceived", Qt::QueuedConnection,
                                  Q_ARG(QString, QStringLiteral("open 3.1")));
    });
    QVERIFY(watcher.seen.appeared);
    QCOMPARE(code, 0);
}

void tst_kesto::otherVersionStartsShowOneDialog()
{
    auto window = makeWindow();
    int mostBoxes = 0;
    bool secondSent = false;
    int ticksSinceSecond = 0;
    // While the first box is up, another start of another version arrives;
    // a few event loop passes later every box there is gets "Keep Running".
    QTimer poll;
    poll.setInterval(10);
    // The first tick that sees a box queues a second start message, which the first box's modal
    // loop delivers. Five ticks later "Keep Running" is pressed on every visible box, and ticks
    // stop counting once no box is up.
    connect(&poll, &QTimer::timeout, &poll, [&] {
        QList<QMessageBox *> boxes;
        const QList<QMessageBox *> children = window->findChildren<QMessageBox *>();
        for (QMessageBox *box : children) {
            if (box->isVisible())
                boxes.append(box);
        }
        mostBoxes = std::max(mostBoxes, int(boxes.size()));
        if (boxes.isEmpty())
            return;
        if (!secondSent) {
            secondSent = true;
            QMetaObject::invokeMethod(window.get(), "onMessageReceived", Qt::QueuedConnection,
                                      Q_ARG(QString, QStringLiteral("open 3.0")));
            return;
        }
        if (++ticksSinceSecond < 5)
            return;
        for (QMessageBox *box : boxes) {
            const QList<QAbstractButton *> buttons = box->buttons();
            for (QAbstractButton *button : buttons) {
                if (button->text() == QLatin1String("Keep Running"))
                    button->click();
            }
        }
    });
    poll.start();
    // Returns only after the first box has closed, since that box runs its modal loop inside this
    // call.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onMessageReceived", Qt::DirectConnection,
                                      Q_ARG(QString, QStringLiteral("open 3.1"))));
    QVERIFY(secondSent);
    QCOMPARE(ticksSinceSecond, 5);
    // Never more than one visible box: the second start message during the first dialog opened
    // none of its own.
    QCOMPARE(mostBoxes, 1);
    QVERIFY(window->isVisible());
}

void tst_kesto::errorBox()
{
    // Another program holds the port and does not share it.
    QUdpSocket holder;
    // Port 0 lets the system pick a free port. DontShareAddress keeps the window's receiver from
    // binding the same one.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));

    auto window = makeWindow(holder.localPort());
    BoxWatcher watcher;
    // The error box appears only once the event loop runs, so nothing needs starting. After OK,
    // the loop must end with 0, not the guard's 99.
    const int code = runEventLoop([] {});
    QVERIFY(watcher.seen.appeared);
    QCOMPARE(watcher.seen.title, QStringLiteral("Error"));
    QCOMPARE(watcher.seen.text, QStringLiteral("Cannot listen for incoming network packets."));
    // Below it, the program that holds the port, as the system tells it:
    // this test.
    QTextDocument informative;
    // The informative text is HTML; comparing its plain text checks the words alone.
    informative.setHtml(watcher.seen.informativeText);
    QCOMPARE(informative.toPlainText(),
             QStringLiteral("%1 (process %2) uses UDP port %3; quit it and start Nolu again.")
                 .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName())
                 .arg(QCoreApplication::applicationPid())
                 .arg(holder.localPort()));
    QCOMPARE(watcher.seen.icon, QMessageBox::Critical);
    QCOMPARE(watcher.seen.buttons, QStringList { QStringLiteral("OK") });
    // The error box has no parent widget, unlike the dialog about another start.
    QVERIFY(!watcher.seen.hasParent);
    QCOMPARE(code, 0);
}

void tst_kesto::withoutSystemTrayTheWindowShows()
{
    tray.reset();
    // Waits until Qt notices that the tray has gone, so the window is built without one.
    QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    auto window = makeWindow();
    QVERIFY(window->isVisible());
}

void tst_kesto::withSystemTrayTheWindowStartsHidden()
{
    auto window = makeWindow();
    QVERIFY(!window->isVisible());
    QTRY_VERIFY(trayShowsIcon());
}

void tst_kesto::trayActivation_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("shown");

    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << false;
    QTest::newRow("context click") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
}

void tst_kesto::trayActivation()
{
    QFETCH(int, reason);
    QFETCH(bool, shown);

    auto window = makeWindow();
    auto *trayIcon = window->findChild<QSystemTrayIcon *>();
    QVERIFY(trayIcon);
    // A known address is set first. Only showing the window replaces it with the system's own, so
    // the line tells whether the window was shown.
    window->updateIpAddresses({ QHostAddress(QStringLiteral("10.9.9.9")) });
    // The signal is emitted directly, so each activation reason is tested without a real click.
    Q_EMIT trayIcon->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(window->isVisible(), shown);
    // Showing the window refreshes the address line from the system.
    const QString line = child<QLabel>(window.get(), "ipAddressLabel")->text();
    QCOMPARE(line == QLatin1String("10.9.9.9"), !shown);
}

void tst_kesto::trayDoubleClickShowsWindow()
{
    auto window = makeWindow();
    QTRY_VERIFY(trayShowsIcon());
    QVERIFY(!window->isVisible());
    // A real double click through X at the icon's centre as the tray host places it.
    QVERIFY(X11Windows::doubleClickAt(tray->iconCenter(tray->icons().first())));
    QTRY_VERIFY(window->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_kesto::closeHidesAndKeepsRunning()
{
    auto window = makeWindow();
    // Becomes null if closing deleted the window.
    QPointer<kesto> guard(window.get());
    QMetaObject::invokeMethod(window.get(), "onShowChooserTriggered");
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(window->close());
    QCoreApplication::processEvents();
    QVERIFY(guard);
    QVERIFY(!window->isVisible());
    QTRY_VERIFY(trayShowsIcon());
    QVERIFY(window->findChild<QSystemTrayIcon *>()->isVisible());
}

void tst_kesto::closeWindow_data()
{
    QTest::addColumn<bool>("withTray");
    QTest::addColumn<int>("exitCode"); // KeptRunning: the program was still running after the close

    QTest::newRow("with tray: hides") << true << int(KeptRunning);
    QTest::newRow("without tray: quits") << false << 0;
}

void tst_kesto::closeWindow()
{
    QFETCH(bool, withTray);
    QFETCH(int, exitCode);

    if (!withTray) {
        tray.reset();
        QTRY_VERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    }
    auto window = makeWindow();
    QMetaObject::invokeMethod(window.get(), "onShowChooserTriggered");
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Owned here, so that it cannot fire into a later test's event loop.
    QTimer afterClose;
    afterClose.setSingleShot(true);
    connect(&afterClose, &QTimer::timeout, qApp, [] { QCoreApplication::exit(KeptRunning); });
    const int code = runEventLoop([&] {
        // The user closes the window through the window manager's button.
        window->close();
        afterClose.start(0);
    });
    QCOMPARE(code, exitCode);
    QVERIFY(!window->isVisible());
}

void tst_kesto::quitEndsAndReleasesEverything()
{
    // A port nobody uses now, so the probe below can bind it only if the receiver has let go of
    // it.
    const quint16 port = freeUdpPort();
    auto window = makeWindow(port);
    QTRY_VERIFY(trayShowsIcon());
    // Attached once the icon is docked, so the spy catches its departure.
    QSignalSpy gone(tray.get(), &SystemTrayHost::iconGone);

    const int code = runEventLoop([&] { child<QAction>(window.get(), "actionQuit")->trigger(); });
    QCOMPARE(code, 0);
    // The window is destroyed before the probe, so the receiver's socket is gone by the time the
    // probe binds.
    window.reset();

    // The receiver's thread has closed its socket, so the port is free for
    // a socket that does not share it; the tray icon has left the tray.
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress));
    QTRY_VERIFY(tray->icons().isEmpty());
    QVERIFY(!gone.isEmpty());
}

QTEST_MAIN(tst_kesto)
#include "tst_kesto.moc"

// The receiver built for Windows, under Wine: the installed program as a
// user starts it, and the window with its receiver in this process, with the
// real registry, SendInput, the real nolu-device.exe as the phone and the
// feeds from a loopback HTTP server.
//
// NOLU_INSTALLED_PROGRAM names the installed nolu.exe; without it the
// installed program's tests skip.

#include "channelsystem_win.h"
#include "devicelistprobe.h"
#include "deviceprogram.h"
#include "fakechannelsystem.h"
#include "firewallprobe_win.h"
#include "httptestserver.h"
#include "kesto.h"
#include "loopback.h"
#include "manualclock.h"
#include "pairingkey.h"
#include "pairingkills.h"
#include "pairingtoggler.h"
#include "portowner_win.h"
#include "reachabilitychecklist.h"
#include "sessionhelpers.h"
#include "windowinformationchannel.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMetaEnum>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <memory>

#include <windows.h>
#include <shellapi.h>
#include <wtsapi32.h>

namespace {

// milliseconds: generous bounds for a start and a reply on a loaded
// machine; no speed is measured here
constexpr int StartBoundMs = 60000;
constexpr int RowShowsMs = 1000;

const wchar_t SettingsKey[] = L"Software\\Qel Software Development GmbH\\Nolu";
const wchar_t PairedKey[] = L"Software\\Qel Software Development GmbH\\Nolu\\pairedDevices";
const wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t RunValue[] = L"Nolu";

// Upper case, a separator and a character beyond ASCII, each of which the
// registry would fold or split if it went into a value name unchanged.
const QString PhoneId = QStringLiteral("Phone/\u00c9");
const QString PhoneName = QStringLiteral("T\u00e9l\u00e9");

const QString ServerHost = QStringLiteral("update.nolu.test");

// Pairing clicks confirmed in all while the toggler is killed. Under Wine a
// start of the toggler takes about 5 s, so fewer than on Linux: about 15
// runs, each ended by TerminateProcess.
constexpr int KilledToggles = 300;
const QString ToggleArgument = QStringLiteral("--toggle-pairings");

// Windows' own session registration and queries, and its word on who
// reports a client's coming and going, with the channel's bytes kept in
// memory: Wine has no virtual channels to open.
class SessionReportingChannelSystem : public FakeChannelSystem
{
public:
    bool registerSessionNotification(Rdp::NativeWindow window, Rdp::SessionEventSink *sink) override
    {
        return windows.registerSessionNotification(window, sink);
    }
    void unregisterSessionNotification(Rdp::NativeWindow window) override
    {
        windows.unregisterSessionNotification(window);
    }
    bool reportsClientPresence() const override { return windows.reportsClientPresence(); }
    bool querySessionConnectState(std::uint32_t &state) override
    {
        return windows.querySessionConnectState(state);
    }
    bool querySessionClientProtocol(std::uint16_t &protocol) override
    {
        return windows.querySessionClientProtocol(protocol);
    }

private:
    WinChannelSystem windows;
};

QString nativeDeviceProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/nolu-device.exe");
}

// The value names under a key of the current user, as the registry holds
// them.
QStringList valueNames(const wchar_t *path)
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    wchar_t name[PairingKey::MaxLength + 1];
    for (DWORD index = 0;; ++index) {
        DWORD length = PairingKey::MaxLength + 1;
        if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.append(QString::fromWCharArray(name, int(length)));
    }
    RegCloseKey(key);
    return names;
}

// The start-at-logon value, or a null string when there is none.
QString runValue()
{
    wchar_t data[2048];
    DWORD size = sizeof(data);
    DWORD type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, RunKey, RunValue, RRF_RT_REG_SZ, &type, data, &size) != ERROR_SUCCESS)
        return QString();
    return QString::fromWCharArray(data);
}

void clearSettings()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, SettingsKey);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, RunValue);
}

struct FoundWindows
{
    DWORD process = 0;
    HWND main = nullptr;
    HWND tray = nullptr;
    QStringList seen; // "class|title" of each, for a failure's message
};

BOOL CALLBACK collectWindow(HWND window, LPARAM data)
{
    auto *found = reinterpret_cast<FoundWindows *>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != found->process)
        return TRUE;
    wchar_t className[256] = {};
    wchar_t title[256] = {};
    GetClassNameW(window, className, 256);
    GetWindowTextW(window, title, 256);
    found->seen.append(QString::fromWCharArray(className) + QLatin1Char('|') + QString::fromWCharArray(title));
    // Qt names its window classes with its version in front ("Qt642...").
    // The tray icon talks to the shell through a hidden window of its own.
    const QString windowClass = QString::fromWCharArray(className);
    if (windowClass.startsWith(QLatin1String("Qt")) && windowClass.endsWith(QLatin1String("TrayIconMessageWindowClass")))
        found->tray = window;
    else if (windowClass.startsWith(QLatin1String("Qt")) && windowClass.endsWith(QLatin1String("QWindowIcon"))
             && wcscmp(title, L"Nolu receiver") == 0)
        found->main = window;
    return TRUE;
}

FoundWindows windowsOf(qint64 process)
{
    FoundWindows found;
    found.process = DWORD(process);
    EnumWindows(collectWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

// Whether the shell holds an icon for the window: modifying nothing of an
// icon succeeds only when it exists. Qt gives its one icon the id 0.
bool trayIconExists(HWND window)
{
    NOTIFYICONDATAW data = {};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 0;
    data.uFlags = 0;
    return Shell_NotifyIconW(NIM_MODIFY, &data);
}

// A plain Win32 window that stands for whatever program the user works in:
// it counts the clicks that reach it and holds a text field.
class TargetWindow
{
public:
    TargetWindow()
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = &TargetWindow::procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"NoluTestTarget";
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        RegisterClassW(&windowClass);
        window = CreateWindowExW(WS_EX_TOPMOST, L"NoluTestTarget", L"Target", WS_POPUP | WS_VISIBLE, 100, 100,
                                 400, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
        edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 250, 380,
                               30, window, nullptr, windowClass.hInstance, nullptr);
        SetForegroundWindow(window);
    }
    ~TargetWindow()
    {
        DestroyWindow(window);
        UnregisterClassW(L"NoluTestTarget", GetModuleHandleW(nullptr));
    }

    HWND handle() const { return window; }
    void focusText() { SetFocus(edit); }
    QString text() const
    {
        wchar_t buffer[256] = {};
        GetWindowTextW(edit, buffer, 256);
        return QString::fromWCharArray(buffer);
    }
    static inline int leftDowns = 0;
    static inline int leftUps = 0;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_LBUTTONDOWN)
            ++leftDowns;
        else if (message == WM_LBUTTONUP)
            ++leftUps;
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window = nullptr;
    HWND edit = nullptr;
};

QPoint cursor()
{
    POINT point = {};
    GetCursorPos(&point);
    return QPoint(point.x, point.y);
}

} // namespace

class tst_windowsreceiver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void installedProgram();
    void phoneEndToEnd();
    void startAtLogon();
    void feeds();
    void whatWineLacks();
    void firewallRule();
    void portOwner();
    void channelAnnouncesAtSessionConnectsOnly();
    void pairingsSurviveKills();
    void cleanupTestCase();

private:
    QPushButton *buttonOf(const QString &id) const { return DeviceListProbe::buttonOf(window.get(), id); }
    std::unique_ptr<kesto> makeWindow(quint16 port);

    std::unique_ptr<kesto> window;
};

void tst_windowsreceiver::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
}

void tst_windowsreceiver::init()
{
    window.reset();
    clearSettings();
}

void tst_windowsreceiver::cleanupTestCase()
{
    window.reset();
    clearSettings();
}

std::unique_ptr<kesto> tst_windowsreceiver::makeWindow(quint16 port)
{
    ReceiverSetup setup;
    setup.port = port;
    return std::make_unique<kesto>(setup);
}

void tst_windowsreceiver::installedProgram()
{
    const QString program = qEnvironmentVariable("NOLU_INSTALLED_PROGRAM");
    if (program.isEmpty())
        QSKIP("NOLU_INSTALLED_PROGRAM names no installed nolu.exe.");

    QProcess version;
    version.start(program, { QStringLiteral("--version") });
    QVERIFY(version.waitForFinished(StartBoundMs));
    QCOMPARE(version.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(version.readAllStandardOutput()).trimmed(), QStringLiteral("nolu.exe 3.2"));

    // The first run of a user: the window shows and start at logon is set,
    // with the quoted path of the installed program. The feeds it fetches
    // stay on loopback, where nothing answers.
    QSettings().setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    QProcess first;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(freeUdpPort()));
    first.setProcessEnvironment(environment);
    first.start(program, {});
    QVERIFY(first.waitForStarted(StartBoundMs));
    FoundWindows found;
    const bool started = QTest::qWaitFor([&] {
        found = windowsOf(first.processId());
        return found.main && found.tray && IsWindowVisible(found.main) && trayIconExists(found.tray);
    }, StartBoundMs);
    QVERIFY2(started, qPrintable(found.seen.join(QStringLiteral(", "))));
    QCOMPARE(runValue(), QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"'));

    // Hidden to the tray, then a second start: it hands over to the first,
    // which shows its window, and ends.
    ShowWindow(found.main, SW_HIDE);
    QVERIFY(!IsWindowVisible(found.main));
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, {});
    QVERIFY(second.waitForFinished(StartBoundMs));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(IsWindowVisible(found.main), StartBoundMs);
    QCOMPARE(first.state(), QProcess::Running);

    first.kill();
    QVERIFY(first.waitForFinished(StartBoundMs));
}

void tst_windowsreceiver::phoneEndToEnd()
{
    {
        QSettings store;
        // A later run: no first-run steps, no update checks.
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), false);
        store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    }
    const quint16 port = freeUdpPort();
    window = makeWindow(port);
    DeviceProgram phone(nativeDeviceProgram(), port, PhoneId, PhoneName);

    // A hello sent before the receiver's thread has bound its socket is
    // lost; the phone says hello until its row shows.
    bool heard = false;
    for (QDeadlineTimer deadline(StartBoundMs); !heard && !deadline.hasExpired();) {
        QCOMPARE(phone.run(words("--wait 0 hello")), 0);
        heard = QTest::qWaitFor([this] { return buttonOf(PhoneId) != nullptr; }, RowShowsMs);
    }
    QVERIFY2(heard, "the phone's row never showed");
    QCOMPARE(buttonOf(PhoneId)->text(), QStringLiteral("Pair"));

    QTest::mouseClick(buttonOf(PhoneId), Qt::LeftButton);
    QCOMPARE(buttonOf(PhoneId)->text(), QStringLiteral("Unpair"));
    // One value under the group, named by the id's key: case and separator
    // kept exactly, and the key leads back to the id.
    const QStringList stored = valueNames(PairedKey);
    QCOMPARE(stored, QStringList { QStringLiteral("%50hone%2F%C9") });
    QCOMPARE(PairingKey::toId(stored.first()), PhoneId);

    // A restart keeps the pairing: the next datagram is confirmed.
    window.reset();
    window = makeWindow(port);
    TargetWindow target;
    QTRY_VERIFY_WITH_TIMEOUT(GetForegroundWindow() == target.handle(), StartBoundMs);
    SetCursorPos(200, 150);
    const QPoint start = cursor();
    bool confirmed = false;
    for (QDeadlineTimer deadline(StartBoundMs); !confirmed && !deadline.hasExpired();) {
        const int status = phone.run(words("--replies 1 --wait 2000 hello"));
        QVERIFY(status == 0 || status == 1);
        confirmed = status == 0 && phone.confirmed();
    }
    QVERIFY2(confirmed, qPrintable(phone.printed().join(QLatin1Char('\n'))));
    QCOMPARE(buttonOf(PhoneId)->text(), QStringLiteral("Unpair"));

    // Moves, a click and typed text reach the target through SendInput.
    // One move at a time: Wine takes a relative move from where it last
    // saw the pointer, so a second one sent at once may start from the same
    // place.
    QCOMPARE(phone.run(words("--wait 0 move 25 -10")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(cursor(), start + QPoint(25, -10), StartBoundMs);
    QCOMPARE(phone.run(words("--wait 0 move 5 5")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(cursor(), start + QPoint(30, -5), StartBoundMs);
    QCOMPARE(phone.run(words("--wait 0 button left down button left up")), 0);
    QTRY_COMPARE_WITH_TIMEOUT(TargetWindow::leftUps, 1, StartBoundMs);
    QCOMPARE(TargetWindow::leftDowns, 1);
    target.focusText();
    QCOMPARE(phone.run({ QStringLiteral("--wait"), QStringLiteral("0"), QStringLiteral("text"),
                         QStringLiteral("N\u00f6lu/x") }), 0);
    QTRY_COMPARE_WITH_TIMEOUT(target.text(), QStringLiteral("N\u00f6lu/x"), StartBoundMs);
}

void tst_windowsreceiver::startAtLogon()
{
    QSettings().setValue(QStringLiteral("configured"), true);
    QSettings().setValue(QStringLiteral("autoupdate"), false);
    window = makeWindow(0);
    auto *action = window->findChild<QAction *>(QStringLiteral("actionLaunchAtStartup"));
    QVERIFY(action);
    QTRY_VERIFY(action->isEnabled());
    QVERIFY(!action->isChecked());
    QCOMPARE(runValue(), QString());

    action->setChecked(true);
    const QString quoted = QLatin1Char('"') + QDir::toNativeSeparators(QCoreApplication::applicationFilePath())
        + QLatin1Char('"');
    QCOMPARE(runValue(), quoted);
    action->setChecked(false);
    QCOMPARE(runValue(), QString());
}

void tst_windowsreceiver::feeds()
{
    HttpTestServer server;
    server.useAsProxy();
    server.setResponse(QStringLiteral("/rss/versions.xml"), HttpTestServer::ok(
        "<rss version='2.0'><channel qel:name='nolu-update'><item><enclosure qel:version='51' qel:platform='win'/>"
        "<description>Faster pairing</description><link>http://www.nolu.test/release</link>"
        "<qel:updatedesc><![CDATA[Version 3.3 pairs faster]]></qel:updatedesc>"
        "<qel:updateimage>http://update.nolu.test/banner.gif</qel:updateimage></item></channel></rss>"));
    server.setResponse(QStringLiteral("/res/receiver-ads.xml"), HttpTestServer::ok(
        "<receiver><ads><ad type='Games'><title>Board game night</title>"
        "<image>http://img.nolu.test/board.gif</image></ad></ads></receiver>"));
    // One pixel: a GIF, which only the image-format plugin beside the
    // program reads.
    static const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00"
                              "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;";
    server.setResponse(QStringLiteral("/board.gif"), HttpTestServer::ok(QByteArray(gif, sizeof(gif) - 1)));
    server.setResponse(QStringLiteral("/banner.gif"), HttpTestServer::ok(QByteArray(gif, sizeof(gif) - 1)));
    {
        QSettings store;
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), true);
        store.setValue(QStringLiteral("updateServer"), ServerHost);
        // The banner announces an ignored release too, without the dialog.
        store.setValue(QStringLiteral("ignoreversion"), 51);
    }
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    window = makeWindow(0);
    window->show();

    auto *banner = window->findChild<QLabel *>(QStringLiteral("bannerTextLabel"));
    QVERIFY(banner);
    const auto asked = [&server] {
        QStringList targets;
        const QList<HttpTestServer::Request> requests = server.requests();
        for (const HttpTestServer::Request &request : requests)
            targets.append(QString::fromLatin1(request.target));
        return targets.join(QStringLiteral(", "));
    };
    QVERIFY2(QTest::qWaitFor([banner] { return banner->isVisible(); }, StartBoundMs), qPrintable(asked()));
    QVERIFY2(banner->text().contains(QStringLiteral("Version 3.3 pairs faster")), qPrintable(banner->text()));
    const auto *picture = window->findChild<QLabel *>(QStringLiteral("bannerLabel"));
    QCOMPARE(picture->pixmap().size(), QSize(1, 1));

    auto *ads = window->findChild<QScrollArea *>(QStringLiteral("adScrollArea"));
    QVERIFY(ads);
    const auto adShown = [ads] {
        const QList<QLabel *> labels = ads->widget()->findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            if (label->text().contains(QStringLiteral("Board game night")))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(adShown(), StartBoundMs);
}

// The checklist's firewall line asks the firewall's COM interface from a
// pool thread, as the window does. Wine's firewall keeps no rules: it
// answers as a firewall that is on for no profile, or without the rule.
void tst_windowsreceiver::firewallRule()
{
    FirewallState state;
    QThread *worker = QThread::create([&state] { state = FirewallProbeWin().probe(); });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    qInfo("firewall: kind %d, opening %d, closed in '%s', detail '%s'", int(state.kind), int(state.opening),
          qPrintable(state.closedIn.join(QLatin1Char(','))), qPrintable(state.detail));
    QCOMPARE(state.kind, FirewallState::WindowsFirewall);
    const ReachabilityChecklist::Line line = ReachabilityChecklist::firewallLine(
        state, 12455, QStringLiteral("C:\\Program Files\\Nolu\\nolu.exe"));
    qInfo("line: %s", qPrintable(line.text));
    switch (state.opening) {
    case FirewallState::Open:
        QCOMPARE(line.verdict, ReachabilityChecklist::Line::Fine);
        break;
    case FirewallState::Closed:
        QCOMPARE(line.verdict, ReachabilityChecklist::Line::ActionNeeded);
        QVERIFY2(line.text.contains(QLatin1String("Nolu receiver (UDP 12455)")), qPrintable(line.text));
        break;
    case FirewallState::Unknown:
        // Wine 8's firewall answers the profile questions but not
        // INetFwRules::Item (E_NOTIMPL): that is no missing rule.
        QCOMPARE(line.verdict, ReachabilityChecklist::Line::Unknown);
        QVERIFY(!state.detail.isEmpty());
        QVERIFY2(line.text.contains(state.detail), qPrintable(line.text));
        break;
    }
}

// This program holds a port, as another program would hold Nolu's: the
// system's UDP table names its process, and the process its executable.
void tst_windowsreceiver::portOwner()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    const std::optional<PortOwner> owner = PortOwnerWin().udpPortOwner(holder.localPort());
    qInfo("port %u: %s, process %lld (this one %lu)", unsigned(holder.localPort()),
          owner ? qPrintable(owner->program) : "no owner", owner ? owner->processId : 0LL,
          GetCurrentProcessId());
    QVERIFY(owner);
    QCOMPARE(owner->program, QStringLiteral("tst_windowsreceiver.exe"));
    QCOMPARE(owner->processId, qint64(GetCurrentProcessId()));

    const quint16 port = holder.localPort();
    holder.close();
    QVERIFY(!PortOwnerWin().udpPortOwner(port));
}

void tst_windowsreceiver::whatWineLacks()
{
    // Wine answers the session query as a console session, which has no
    // virtual channel: the channel ends idle or in its error state, never
    // connecting.
    QVERIFY(isConsoleSession());
    {
        QSettings store;
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), false);
        store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    }
    window = makeWindow(0);
    Rdp::WindowInformationChannel channel;
    channel.setup(quintptr(window->winId()));
    const auto stateName = [&channel] {
        return QMetaEnum::fromType<Rdp::WindowInformationChannel::State>().valueToKey(channel.state());
    };
    QVERIFY2(channel.state() == Rdp::WindowInformationChannel::Idle
                 || channel.state() == Rdp::WindowInformationChannel::Error, stateName());
    // A remote client's arrival, as the session notice announces it: the
    // opening fails where the services are missing.
    channel.onWmWtsSessionChange(WTS_REMOTE_CONNECT, qintptr(WTSGetActiveConsoleSessionId()));
    QVERIFY2(channel.state() == Rdp::WindowInformationChannel::Idle
                 || channel.state() == Rdp::WindowInformationChannel::Error, stateName());
    channel.sendTextInputEvent(true);
}

// The session's remote connects reach the window as WM_WTSSESSION_CHANGE;
// the channel follows them alone: one Announce 47 at each, and no
// keep-alive, time-out or retry of its own however long nobody answers.
void tst_windowsreceiver::channelAnnouncesAtSessionConnectsOnly()
{
    {
        QSettings store;
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), false);
        store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    }
    auto remoteDesktop = std::make_shared<SessionReportingChannelSystem>();
    auto clock = std::make_shared<ManualClock>();
    ReceiverSetup setup;
    setup.channelSystem = remoteDesktop;
    setup.clock = clock;
    window = std::make_unique<kesto>(setup);
    const HWND handle = HWND(window->winId());
    const std::vector<std::uint8_t> announce47{ 1, 0, 4, 0, 0x2f, 0, 0, 0 };
    const std::vector<std::uint8_t> announce0{ 1, 0, 4, 0, 0, 0, 0, 0 };
    const auto minutesPass = [&clock](int minutes) {
        for (int i = 0; i < minutes; ++i) {
            clock->advance(60000);
            QCoreApplication::processEvents();
        }
    };
    minutesPass(2);
    QCOMPARE(remoteDesktop->lastOpened(), Rdp::ChannelHandle(0));

    SendMessageW(handle, WM_WTSSESSION_CHANGE, WTS_REMOTE_CONNECT, 0);
    QTRY_COMPARE(remoteDesktop->writes(1).size(), std::size_t(1));
    QVERIFY(remoteDesktop->writes(1).front() == announce47);
    minutesPass(5);
    QCOMPARE(remoteDesktop->writes(1).size(), std::size_t(1));
    QVERIFY(remoteDesktop->isOpen(1));

    remoteDesktop->push(1, { 2, 0, 0, 0 });
    QTRY_COMPARE(window->findChild<QLabel *>(QStringLiteral("rdpVCStatusLabel"))->text(),
                 QStringLiteral("Nolu Revo assistive RDP enhancements active"));
    minutesPass(5);
    QCOMPARE(remoteDesktop->writes(1).size(), std::size_t(1));

    // Another connect while connected: the Announce once more, nothing else.
    SendMessageW(handle, WM_WTSSESSION_CHANGE, WTS_REMOTE_CONNECT, 0);
    QCOMPARE(remoteDesktop->writes(1).size(), std::size_t(2));
    QVERIFY(remoteDesktop->writes(1).back() == announce47);
    SendMessageW(handle, WM_WTSSESSION_CHANGE, WTS_REMOTE_DISCONNECT, 0);
    QVERIFY(remoteDesktop->writes(1).back() == announce0);
    minutesPass(5);
    QCOMPARE(remoteDesktop->lastOpened(), Rdp::ChannelHandle(1));
}

// The registry keeps every pairing confirmed before the process was ended
// without warning (TerminateProcess), whenever that came.
void tst_windowsreceiver::pairingsSurviveKills()
{
    {
        QSettings store;
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), false);
        store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    }
    const auto storeProblem = [] {
        QSettings store;
        if (store.status() != QSettings::NoError)
            return QStringLiteral("the settings do not read");
        if (!store.value(QStringLiteral("configured")).toBool())
            return QStringLiteral("the settings beside the pairings are gone");
        return QString();
    };
    const quint32 seed = QRandomGenerator::system()->generate();
    qInfo("seed %u", seed);
    const PairingKills::Result result = PairingKills::run(QCoreApplication::applicationFilePath(),
                                                          { ToggleArgument }, KilledToggles, seed, storeProblem);
    qInfo("%d runs, %d kills (%d while starting), %d clicks confirmed, longest start %lld ms", result.runs,
          result.kills, result.killsWhileStarting, result.confirmed, result.longestStartMs);
    QVERIFY2(result.failures.isEmpty(), qPrintable(result.failures.join(QLatin1Char('\n'))));
    QVERIFY(result.confirmed >= KilledToggles);
    QVERIFY(result.kills >= 10 && result.killsWhileStarting >= 1);
}

// With the toggle argument the program is the kill test's child instead.
int main(int argc, char *argv[])
{
    // Run under Wine, the program has no console window, and QtTest then
    // writes its log with OutputDebugString only, which nobody reads: the
    // log goes to standard output, into the test run's log. Wine does not
    // pass the caller's QT_* variables on, so it is set here, before Qt
    // first decides.
    qputenv("QT_FORCE_STDERR_LOGGING", "1");
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.contains(ToggleArgument)) {
        QApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
        QApplication::setApplicationName(QStringLiteral("Nolu"));
        ReceiverSetup setup;
        setup.port = freeUdpPort();
        return PairingToggler::run(setup, arguments.value(arguments.indexOf(QStringLiteral("--toggles")) + 1).toInt(),
                                   arguments.value(arguments.indexOf(QStringLiteral("--seed")) + 1).toUInt());
    }
    application.setAttribute(Qt::AA_Use96Dpi, true); // as QTEST_MAIN does
    QTEST_SET_MAIN_SOURCE_PATH
    tst_windowsreceiver test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowsreceiver.moc"

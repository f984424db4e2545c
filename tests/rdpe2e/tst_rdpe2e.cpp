// The remote desktop assistance as a user meets it: the window with its real
// receiver, listener and channel on an X display with an accessibility bus,
// text fields in other processes, the real nolu-device as the phone, and the
// test's channel server standing in for the remote desktop client.

#include "channelmessages.h"
#include "channeltestserver.h"
#include "deviceprogram.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "loopback.h"
#include "manualclock.h"
#include "postedevents.h"
#include "textwindowprocess.h"
#include "x11windows.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <csignal>

#include <algorithm>
#include <memory>

namespace {

using Bytes = ChannelMessage::Bytes;

// milliseconds; generous, the accessibility bus and the applications start
// on demand on a machine shared with other builds. No speed is measured.
constexpr int StartTimeout = 20000;
constexpr int ReplyTimeout = 5000;

const QString ActiveText = QStringLiteral("Nolu Revo assistive RDP enhancements active");
const QString InactiveText = QStringLiteral("Nolu Revo assistive RDP enhancements inactive");
const QString PhoneId = QStringLiteral("phone-1");

// The display number of DISPLAY (":99.0" gives 99), as the channel library
// names its socket after it.
int displayNumber()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const int colon = display.lastIndexOf(QLatin1Char(':'));
    return display.mid(colon + 1).section(QLatin1Char('.'), 0, 0).toInt();
}

// The messages the program wrote, split by the length field it fills in.
QList<Bytes> messagesIn(const Bytes &stream)
{
    QList<Bytes> messages;
    std::size_t at = 0;
    while (at + 4 <= stream.size()) {
        const std::size_t size = 4 + (stream[at + 2] | (stream[at + 3] << 8));
        if (at + size > stream.size())
            break;
        messages << Bytes(stream.begin() + at, stream.begin() + at + size);
        at += size;
    }
    return messages;
}

quint8 typeOf(const Bytes &message) { return message.empty() ? 0 : message.front(); }

} // namespace

class tst_RdpE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void consoleWithoutPhone();
    void consoleWithPhone();
    void remoteSession();
    void remoteClientTypesIntoGtk();
    void terminationSaysGoodbye_data();
    void terminationSaysGoodbye();

private:
    QString statusText() const { return window->findChild<QLabel *>(QStringLiteral("rdpVCStatusLabel"))->text(); }
    bool devicesTabEnabled() const { return window->findChild<QTabWidget *>(QStringLiteral("tabWidget"))->isTabEnabled(0); }
    InteractionListener *listener() const { return window->findChild<InteractionListener *>(); }
    bool phoneShown() const;
    // The program's messages to the client since the server's last open,
    // less the Announces 47 by which the channel asks whether the client is
    // still there.
    QList<Bytes> clientGot() const
    {
        QList<Bytes> got = messagesIn(server->received());
        got.removeAll(ChannelMessage::announce(47));
        return got;
    }
    // Clicks at the point until the client has been told of a text field
    // (the text window may still be joining the accessibility tree).
    bool clickIntoTextField(const QPoint &point);
    // Waits until the listener has seen every one of the clicks and the
    // window has told the client of each.
    bool allClicksReported(QSignalSpy &clicked, int clicks);
    // Starts the window in a remote session whose client has acknowledged.
    bool connectRemoteClient();
    // Sends one UnicodeCharacter message from the client.
    void clientTypes(uint value) { server->send(ChannelMessage::unicodeCharacter(value)); }

    IsolatedSettings settings;
    Display *display = nullptr;
    TextWindowProcess textWindow;
    std::shared_ptr<ManualClock> clock;
    quint16 port = 0;
    std::unique_ptr<ChannelTestServer> server;
    std::unique_ptr<kesto> window;
};

void tst_RdpE2E::initTestCase()
{
    display = XOpenDisplay(nullptr);
    if (!display || QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Needs an X display.");
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("Needs a D-Bus session.");
    Rdp::WindowInformationChannel::registerMetaType();
    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
    qRegisterMetaType<InteractionListenerBase::WidgetType>("InteractionListenerBase::WidgetType");

    QVERIFY(textWindow.start(QStringLiteral(NOLU_TEXTWINDOW), QPoint(600, 100), StartTimeout));
    QVERIFY(!textWindow.widget(QStringLiteral("line")).isNull());
}

void tst_RdpE2E::init()
{
    QSettings store;
    store.clear();
    // A later run: no first-run steps, no update checks.
    store.setValue(QStringLiteral("configured"), true);
    store.setValue(QStringLiteral("autoupdate"), false);
    store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    store.setValue(QStringLiteral("pairedDevices/") + PhoneId, QStringLiteral("Phone"));
    clock = std::make_shared<ManualClock>();
    port = freeUdpPort();
}

void tst_RdpE2E::cleanup()
{
    window.reset();
    server.reset();
    qunsetenv("XRDP_SESSION");
}

void tst_RdpE2E::cleanupTestCase()
{
    if (display)
        XCloseDisplay(display);
}

bool tst_RdpE2E::phoneShown() const
{
    // Paired, the phone has a row also while offline: its state tells.
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(),
                       [](QLabel *label) { return label->text() == QStringLiteral("online, paired"); });
}

bool tst_RdpE2E::clickIntoTextField(const QPoint &point)
{
    const Bytes told = ChannelMessage::textInputEvent(true);
    QSignalSpy clicked(listener(), &InteractionListener::clicked);
    int clicks = 0;
    for (QDeadlineTimer deadline(StartTimeout); !deadline.hasExpired();) {
        const int before = clientGot().count(told);
        X11Windows::clickAt(point);
        ++clicks;
        if (QTest::qWaitFor([&] { return clientGot().count(told) > before; }, 1000))
            return allClicksReported(clicked, clicks);
    }
    return false;
}

// A click that took longer than its turn is reported still, after the one
// the test waited for; its report must not trail into what comes next.
bool tst_RdpE2E::allClicksReported(QSignalSpy &clicked, int clicks)
{
    if (!QTest::qWaitFor([&] { return clicked.count() >= clicks; }, ReplyTimeout))
        return false;
    deliverPostedEvents(window.get(), QEvent::MetaCall);
    return true;
}

void tst_RdpE2E::consoleWithoutPhone()
{
    ReceiverSetup setup;
    setup.port = port;
    window = std::make_unique<kesto>(setup);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QVERIFY(!listener()->isListening());
    QCOMPARE(statusText(), InactiveText);
    QVERIFY(devicesTabEnabled());
    auto *status = window->findChild<QLabel *>(QStringLiteral("statusBarLabel"));
    QVERIFY(status->isHidden());
}

void tst_RdpE2E::consoleWithPhone()
{
    ReceiverSetup setup;
    setup.port = port;
    setup.clock = clock;
    window = std::make_unique<kesto>(setup);
    DeviceProgram phone(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, QStringLiteral("Phone"));
    // A hello sent before the receiver's thread has bound its socket is
    // lost; the phone says hello until its row shows.
    bool online = false;
    for (QDeadlineTimer deadline(StartTimeout); !online && !deadline.hasExpired();) {
        QCOMPARE(phone.run({ QStringLiteral("--wait"), QStringLiteral("0"), QStringLiteral("hello") }), 0);
        online = QTest::qWaitFor([this] { return phoneShown(); }, 500);
    }
    QVERIFY(online);
    QTRY_VERIFY(listener()->isListening());
    QCOMPARE(statusText(), InactiveText);

    // The phone listens for its notices while the user clicks; each new run
    // is a new socket, which the receiver takes once the address guard has
    // passed.
    auto clickNoticeFor = [&](const QPoint &point, const QString &expected) {
        clock->advance(1000);
        QProcess listening;
        listening.start(QStringLiteral(NOLU_DEVICE_BINARY),
                        { QStringLiteral("--port"), QString::number(port), QStringLiteral("--id"), PhoneId,
                          QStringLiteral("--name"), QStringLiteral("Phone"), QStringLiteral("--wait"),
                          QString::number(StartTimeout), QStringLiteral("--replies"), QStringLiteral("1000"),
                          QStringLiteral("hello") });
        if (!listening.waitForStarted())
            return QStringLiteral("nolu-device did not start");
        QByteArray printed;
        QDeadlineTimer deadline(StartTimeout);
        while (!printed.contains(expected.toUtf8()) && !deadline.hasExpired()) {
            X11Windows::clickAt(point);
            // A click that came too early goes unheard, so another follows;
            // the phone's other output must not hurry it (clicks in quick
            // succession went unreported), hence a fixed half second.
            QTest::qWait(500);
            printed += listening.readAllStandardOutput();
        }
        listening.kill();
        listening.waitForFinished();
        return QString::fromUtf8(printed);
    };
    const QString onLine = clickNoticeFor(textWindow.widget(QStringLiteral("line")).center(),
                                          QStringLiteral("widget click: text field"));
    QVERIFY2(onLine.contains(QStringLiteral("widget click: text field")), qPrintable(onLine));
    const QString onButton = clickNoticeFor(textWindow.widget(QStringLiteral("button")).center(),
                                            QStringLiteral("widget click: other"));
    QVERIFY2(onButton.contains(QStringLiteral("widget click: other")), qPrintable(onButton));
    QVERIFY(!onButton.contains(QStringLiteral("widget click: text field")));

    // Offline: the listener goes with the last phone.
    clock->advance(6000);
    QTRY_VERIFY_WITH_TIMEOUT(!listener()->isListening(), ReplyTimeout);
}

bool tst_RdpE2E::connectRemoteClient()
{
    server = std::make_unique<ChannelTestServer>(displayNumber());
    if (!server->isListening())
        return false;
    qputenv("XRDP_SESSION", "1");
    ReceiverSetup setup;
    setup.port = port;
    window = std::make_unique<kesto>(setup);
    // The window opens the channel off its thread and announces from its
    // event loop, which a blocking wait would stall.
    if (!QTest::qWaitFor([this] { return server->received().size() >= 8; }, StartTimeout))
        return false;
    server->setAnswersAnnounces(true);
    server->send(ChannelMessage::acknowledge());
    return QTest::qWaitFor([this] { return statusText() == ActiveText; }, ReplyTimeout);
}

void tst_RdpE2E::remoteSession()
{
    server = std::make_unique<ChannelTestServer>(displayNumber());
    QVERIFY2(server->isListening(), "cannot serve the channel socket (needs root for its folder)");
    qputenv("XRDP_SESSION", "1");
    ReceiverSetup setup;
    setup.port = port;
    window = std::make_unique<kesto>(setup);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    QTRY_VERIFY_WITH_TIMEOUT(server->received().size() >= 8, StartTimeout);
    QCOMPARE(QString::fromStdString(server->channelName()), QStringLiteral("REVERAV"));
    QCOMPARE(messagesIn(server->received()), QList<Bytes> { ChannelMessage::announce(47) });

    // Before the client answers, nothing listens and no click is told.
    QVERIFY(!listener()->isListening());
    QCOMPARE(statusText(), InactiveText);
    X11Windows::clickAt(textWindow.widget(QStringLiteral("line")).center());
    // Nothing the test can wait for follows a click that nobody listens to.
    QTest::qWait(500);
    QCOMPARE(clientGot().size(), 0);

    server->setAnswersAnnounces(true);
    server->send(ChannelMessage::acknowledge());
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), ActiveText, ReplyTimeout);
    QTRY_VERIFY(listener()->isListening());
    QVERIFY(!devicesTabEnabled());
    QDir().mkpath(QStringLiteral(NOLU_SCREENSHOT_DIR));
    QVERIFY(window->grab().save(QStringLiteral(NOLU_SCREENSHOT_DIR "/rdp-session-active.png")));

    // A click at the end of the line edit: its rectangle, then "text field".
    const QRect line = textWindow.widget(QStringLiteral("line"));
    const QPoint endOfLine(line.right() - 4, line.center().y());
    QVERIFY2(clickIntoTextField(endOfLine), "the client never heard of the text field");
    QList<Bytes> got = clientGot();
    const int told = got.lastIndexOf(ChannelMessage::textInputEvent(true));
    QVERIFY(told >= 1);
    QCOMPARE(typeOf(got.at(told - 1)), quint8(ChannelMessage::TextInputRect));

    // A click elsewhere: "something else".
    int before = clientGot().size();
    X11Windows::clickAt(textWindow.widget(QStringLiteral("button")).center());
    QTRY_VERIFY(clientGot().size() > before);
    QCOMPARE(clientGot().constLast(), ChannelMessage::textInputEvent(false));

    // Back into the field; then the client types, and after each press and
    // each character hears where the caret went.
    QVERIFY(clickIntoTextField(endOfLine));
    textWindow.takeLines();
    auto typedThenCaret = [&](uint value, const QString &text, bool caretReport) {
        const int sent = clientGot().size();
        clientTypes(value);
        QStringList lines;
        if (!text.isEmpty()
            && !QTest::qWaitFor([&] { lines += textWindow.takeLines(); return lines.contains(text); }, ReplyTimeout))
            return QStringLiteral("typed %1, never saw \"%2\" in %3").arg(value, 0, 16).arg(text, lines.join(QLatin1Char('|')));
        if (caretReport) {
            if (!QTest::qWaitFor([&] { return !clientGot().mid(sent).isEmpty(); }, ReplyTimeout))
                return QStringLiteral("typed %1, no caret report").arg(value, 0, 16);
            // A second report would have been queued with the first.
            deliverPostedEvents(window.get(), QEvent::MetaCall);
        } else {
            // Nothing is to come, and nothing in this process says when the
            // channel's reader has handed the release on: the wait is the
            // check that no report follows it.
            QTest::qWait(300);
        }
        const QList<Bytes> after = clientGot().mid(sent);
        const bool reported = !after.isEmpty() && typeOf(after.constLast()) == ChannelMessage::TextInputRect;
        if (reported != caretReport || after.size() > 1)
            return QStringLiteral("typed %1, %2 caret reports").arg(value, 0, 16).arg(after.size());
        return QString();
    };
    QString fault = typedThenCaret(0x41, QStringLiteral("text helloA"), true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    fault = typedThenCaret(0x8000001E, QStringLiteral("text helloAa"), true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    fault = typedThenCaret(0x8000009E, QString(), false);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    fault = typedThenCaret(0x1F600, QStringLiteral("text helloAa\U0001F600"), true);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));

    // The channel server goes: the client has gone, and with no phone the
    // listener stops.
    server->closeProgramConnection();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(), InactiveText, ReplyTimeout);
    QTRY_VERIFY(!listener()->isListening());
}

// GTK reads the keyboard map anew when it changes, and a character typed
// right after the change must still arrive: a whole line typed by the client
// comes out of a GTK entry as it went in.
void tst_RdpE2E::remoteClientTypesIntoGtk()
{
    QVERIFY(connectRemoteClient());
    QProcess dialog;
    dialog.start(QStringLiteral("zenity"), { QStringLiteral("--entry"), QStringLiteral("--title=Typed"),
                                             QStringLiteral("--text=Type here") });
    if (!dialog.waitForStarted())
        QSKIP("zenity is not installed.");
    QList<unsigned long> windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = X11Windows::visibleWindowsTitled(QStringLiteral("Typed"))).isEmpty(),
                             StartTimeout);
    // No window manager hands out the focus here; then the user clicks into
    // the entry, found from the top of the dialog down as the first place
    // the client hears of a text field (the buttons are at the bottom).
    const Window dialogWindow = windows.constFirst();
    XSetInputFocus(display, dialogWindow, RevertToParent, CurrentTime);
    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(display, dialogWindow, &attributes));
    int left = 0, top = 0;
    Window child = 0;
    XTranslateCoordinates(display, dialogWindow, DefaultRootWindow(display), 0, 0, &left, &top, &child);
    QTRY_VERIFY(listener()->isListening());
    bool inEntry = false;
    const Bytes told = ChannelMessage::textInputEvent(true);
    QSignalSpy clicked(listener(), &InteractionListener::clicked);
    int clicks = 0;
    for (QDeadlineTimer deadline(StartTimeout); !inEntry && !deadline.hasExpired();) {
        for (int y = top + 8; !inEntry && y < top + attributes.height / 2 + 20; y += 8) {
            const int before = clientGot().count(told);
            X11Windows::clickAt(QPoint(left + attributes.width / 2, y));
            ++clicks;
            inEntry = QTest::qWaitFor([&] { return clientGot().count(told) > before; }, 400);
        }
    }
    QVERIFY2(inEntry, "the client never heard of the entry");
    QVERIFY(allClicksReported(clicked, clicks));

    const QString line = QStringLiteral("\U0001F600x\u00e9\U0001F601");
    for (const uint codePoint : line.toUcs4())
        clientTypes(codePoint);
    clientTypes(0x8000001C); // Enter, by scan code
    clientTypes(0x8000009C);
    // The window takes the client's messages from its event loop, which a
    // blocking wait would stall.
    QTRY_VERIFY_WITH_TIMEOUT(dialog.state() == QProcess::NotRunning, ReplyTimeout);
    QCOMPARE(QString::fromUtf8(dialog.readAllStandardOutput()).trimmed(), line);
}

void tst_RdpE2E::terminationSaysGoodbye_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP, the session ends") << int(SIGHUP);
}

// The program asked to end by the system ends through its event loop: the
// client hears the channel's closing Announce, and the exit is a clean one.
void tst_RdpE2E::terminationSaysGoodbye()
{
    QFETCH(int, signalNumber);
    server = std::make_unique<ChannelTestServer>(displayNumber());
    QVERIFY(server->isListening());
    server->setAnswersAnnounces(true);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(QLatin1String(name), folder.filePath(QLatin1String(name)));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    environment.insert(QStringLiteral("HOME"), folder.path());
    environment.insert(QStringLiteral("XRDP_SESSION"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(freeUdpPort()));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    QVERIFY(program.waitForStarted(StartTimeout));
    // Answered once and asked again: the channel is up.
    QTRY_VERIFY_WITH_TIMEOUT(messagesIn(server->received()).count(ChannelMessage::announce(47)) >= 2,
                             StartTimeout);

    ::kill(pid_t(program.processId()), signalNumber);
    QVERIFY(program.waitForFinished(StartTimeout));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(messagesIn(server->received()).constLast(), ChannelMessage::announce(0));
}

QTEST_MAIN(tst_RdpE2E)
#include "tst_rdpe2e.moc"

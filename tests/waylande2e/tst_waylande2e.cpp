// End to end on a real Wayland desktop: a headless compositor, the desktop
// portal with its GNOME or KDE back end, the approval dialog answered over
// the accessibility bus (GNOME) or in the permission store (Plasma 6), and a
// Wayland client that reports what reaches it.
// The real receiver, on Wayland, in the tray of a status-notifier watcher,
// takes a phone's input over loopback (the real nolu-device); the client
// must see every move, click, wheel step and key, in order, and characters
// the compositor's US layout lacks are left out with a word in the
// receiver's log, the text around them intact. The portal's
// answers that the receiver shows in its window (declined, ended) are read
// from the portal input system itself. Where the portal keeps grants (interface
// version 2 on), a later start and a later login must come up without the
// dialog; where it does not, nothing may say that it did. Where the portal
// hands out the compositor's input server (version 2 on) and libei is
// installed, the input must have gone that way, as the receiver's log says,
// and the compositor's end must end the session.

#include "deviceprogram.h"
#include "endprocess.h"
#include "inputnotice.h"
#include "inputrecords.h"
#include "inputsystem_portal_linux.h"
#include "isolatedsettings.h"
#include "loopback.h"
#include "portaldesktop.h"
#include "remotedesktopsession_linux.h"
#include "statusnotifierwatcher.h"
#include "waylandinputclient.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QLibrary>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

Q_DECLARE_METATYPE(Input::Availability)

// What of the desktop a test ends.
enum class Killed { Portal, BackEnd, Compositor };
Q_DECLARE_METATYPE(Killed)

namespace {

using Event = WaylandInputClient::Event;

constexpr int EventTimeout = 30000; // milliseconds; a bound for a loaded machine

const QString PhoneId = QStringLiteral("wayland-phone");

// What the receiver logs once its input goes straight to the compositor.
constexpr char InputServerLine[] = "Input goes straight to the compositor's input server (libei).";

QString notice(Input::Availability availability)
{
    return inputNotice(availability, QStringLiteral("wayland"), QStringLiteral("wayland"), QStringLiteral("wayland-0"));
}

QList<Event> ofKind(const QList<Event> &events, Event::Kind kind)
{
    QList<Event> some;
    for (const Event &event : events) {
        if (event.kind == kind)
            some << event;
    }
    return some;
}

// As many key releases as presses: no key is held.
bool keyboardAtRest(const QList<Event> &events)
{
    const QList<Event> keys = ofKind(events, Event::Key);
    const auto pressed = std::count_if(keys.begin(), keys.end(), [](const Event &key) { return key.state == 1; });
    return 2 * pressed == keys.size();
}

} // namespace

class tst_WaylandE2E : public QObject
{
    Q_OBJECT

    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void receiverInputArrivesInOrder();
    void cancelSaysNotAllowed();
    void deadPortalEnds_data();
    void deadPortalEnds();
    void grantIsKeptOnlyWhereThePortalKeepsIt();
    void coldStartsComeUp();
    void killedReceiverLeavesNothingHeld();

private:
    // A system the user has approved, or null with the reason.
    std::shared_ptr<PortalInputSystem> approvedSystem(QString *why);
    // Presses and releases a key until a new client reports it, as the
    // headless seat has no keyboard until first used.
    // What a warm-up can do on the desktop: press and release a key, move
    // the pointer by so much, click the left button.
    struct DesktopInput
    {
        std::function<void()> pressKey;
        std::function<bool(int, int)> move;
        std::function<void()> click;
    };
    bool warmUp(const DesktopInput &input);
    bool warmUp(PortalInputSystem &system);
    // Into the corner, then in steps until the pointer is over the
    // client's window, wherever that was put.
    bool pointAtClient(const std::function<bool(int, int)> &move);
    void send(PortalInputSystem &system, const std::vector<Input::Record> &records);
    // Whether the desktop asks the user about a program outside a sandbox:
    // GNOME does, Plasma from 6 on (with the interface's version 2).
    bool asksUnsandboxed() { return desktop().kind() == PortalDesktop::Kind::Gnome || desktop().remoteDesktopVersion() >= 2; }
    // The receiver on the desktop, started as a user starts it after the
    // first run, with a paired phone.
    bool startReceiver(QString *why);
    void endReceiver();
    // One run of the phone; true when it sent everything.
    bool phone(const QString &actions);
    bool phone(const QStringList &words);
    // Whether input is to go through the compositor's input server here.
    bool inputServerExpected();
    // The receiver started, approved, its phone answered, and the client's
    // window under the pointer with the keyboard focus.
    bool receiverDrivesClient(QString *why);

    QTemporaryDir receiverHome;
    QProcess receiver;
    QByteArray receiverLog; // its standard error, bounded
    quint16 port = 0;
    // Outlives the receiver: a tray that went away would bring its window.
    std::unique_ptr<StatusNotifierWatcher> tray;

    std::unique_ptr<PortalDesktop> desktopHolder = std::make_unique<PortalDesktop>(PortalDesktop::kindFromEnvironment());
    std::unique_ptr<WaylandInputClient> clientHolder = std::make_unique<WaylandInputClient>();
    PortalDesktop &desktop() { return *desktopHolder; }
    WaylandInputClient &client() { return *clientHolder; }
};

void tst_WaylandE2E::initTestCase()
{
    if (const QString missing = desktop().missingPart(); !missing.isEmpty())
        QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
    QString why;
    if (!desktop().start(&why))
        QFAIL(qPrintable(why));
    // The receiver's log is read, and passed on to whoever watches the test.
    connect(&receiver, &QProcess::readyReadStandardError, this, [this] {
        constexpr qsizetype MaxLog = 1024 * 1024; // bytes
        const QByteArray chunk = receiver.readAllStandardError();
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        if (receiverLog.size() < MaxLog)
            receiverLog += chunk;
    });
}

void tst_WaylandE2E::cleanup()
{
    endReceiver();
    tray.reset();
    QSettings().clear();
}

bool tst_WaylandE2E::startReceiver(QString *why)
{
    const QDir home(receiverHome.path());
    home.mkpath(QStringLiteral("config"));
    {
        QSettings settings(home.filePath(QStringLiteral("config/Qel Software Development GmbH/Nolu.conf")),
                           QSettings::IniFormat);
        // A later run: no first-run steps, and with a tray the window
        // stays hidden, so nothing of it takes the phone's clicks and keys.
        settings.setValue(QStringLiteral("configured"), true);
        // Nothing of the program leaves loopback.
        settings.setValue(QStringLiteral("autoupdate"), false);
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("pairedDevices/") + PhoneId, QStringLiteral("Phone"));
        // Every start asks, as a first one does: a grant an earlier start
        // kept would leave no dialog to answer.
        settings.remove(RemoteDesktopSession::RestoreTokenKey);
    }
    port = freeUdpPort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop().currentDesktop());
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), desktop().waylandDisplay());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), desktop().busAddress());
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port));
    receiver.setProcessEnvironment(environment);
    receiver.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    receiverLog.clear();
    receiver.start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    if (!receiver.waitForStarted(EventTimeout)) {
        *why = QStringLiteral("the receiver did not start: ") + receiver.errorString();
        return false;
    }
    return true;
}

void tst_WaylandE2E::endReceiver()
{
    endProcess(receiver, EventTimeout);
}

bool tst_WaylandE2E::phone(const QString &actions)
{
    return phone(actions.split(QLatin1Char(' '), Qt::SkipEmptyParts));
}

bool tst_WaylandE2E::phone(const QStringList &words)
{
    DeviceProgram device(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, QStringLiteral("Phone"));
    return device.run(QStringList { QStringLiteral("--wait"), QStringLiteral("0") } + words) == 0;
}

bool tst_WaylandE2E::inputServerExpected()
{
    return desktop().remoteDesktopVersion() >= 2 && !qEnvironmentVariableIsSet("NOLU_NO_LIBEI")
        && QLibrary(QStringLiteral("ei"), 1).load();
}

std::shared_ptr<PortalInputSystem> tst_WaylandE2E::approvedSystem(QString *why)
{
    auto system = std::make_shared<PortalInputSystem>(desktop().bus());
    if (!desktop().answerDialog(true, why)) {
        *why += QStringLiteral("; the Options tab says: ") + notice(system->availability());
        return nullptr;
    }
    if (!QTest::qWaitFor([&] { return system->availability() != Input::Availability::Waiting; }, EventTimeout)
        || system->availability() != Input::Availability::Ready) {
        *why = QStringLiteral("the portal did not grant the session");
        return nullptr;
    }
    return system;
}

void tst_WaylandE2E::send(PortalInputSystem &system, const std::vector<Input::Record> &records)
{
    for (const Input::Record &record : records)
        system.sendInput({ record });
}

bool tst_WaylandE2E::warmUp(const DesktopInput &input)
{
    // A press: a release alone may belong to a press made before the
    // window had the keyboard, and no release follows it.
    const auto keySeen = [&] {
        const QList<Event> keys = ofKind(client().events(), Event::Key);
        return std::any_of(keys.begin(), keys.end(), [](const Event &key) { return key.state == 1; });
    };
    const auto pressUntilSeen = [&] {
        for (int attempt = 0; attempt < 5 && !keySeen(); ++attempt) {
            input.pressKey();
            (void)QTest::qWaitFor(keySeen, 1000); // the loop itself asks again
        }
    };
    // The approval dialog took the keyboard focus, and the compositor need
    // not hand it back: a new window gets it, though now and then not the
    // first one opened after the dialog. A click into the window is the
    // user's way to give it the focus.
    for (int window = 0; window < 3 && (window == 0 || !keySeen()); ++window) {
        clientHolder = std::make_unique<WaylandInputClient>();
        QString why;
        if (!client().start(desktop().waylandDisplay(), &why)) {
            qWarning("%s", qPrintable(why));
            return false;
        }
        pressUntilSeen();
        if (!keySeen() && pointAtClient(input.move)) {
            input.click();
            pressUntilSeen();
        }
    }
    // The last release, then nothing more of the warm-up.
    const bool warm = QTest::qWaitFor([&] { return keySeen() && ofKind(client().events(), Event::Key).last().state == 0; },
                                      EventTimeout);
    if (!warm)
        qWarning("The warm-up's window saw: %s", qPrintable(client().tally()));
    return warm;
}

bool tst_WaylandE2E::warmUp(PortalInputSystem &system)
{
    DesktopInput input;
    input.pressKey = [&] { send(system, { keyRecord(0x10, 0), keyRecord(0x10, Input::KeyUp) }); };
    input.move = [&](int dx, int dy) {
        send(system, { mouseRecord(0x1, dx, dy) });
        return true;
    };
    input.click = [&] { send(system, { mouseRecord(0x2), mouseRecord(0x4) }); };
    return warmUp(input);
}

// Each step waits for the last: moves that go together add up, and the
// corner clamps only a move of its own.
bool tst_WaylandE2E::pointAtClient(const std::function<bool(int, int)> &move)
{
    const auto entered = [&] { return !ofKind(client().events(), Event::Enter).isEmpty(); };
    client().clear();
    if (!move(-5000, -5000))
        return false;
    QTest::qWait(1000);
    for (int step = 0; step < 10 && !entered(); ++step) {
        if (!move(100, 80))
            return false;
        (void)QTest::qWaitFor(entered, 1000);
    }
    return entered();
}

bool tst_WaylandE2E::receiverDrivesClient(QString *why)
{
    tray = std::make_unique<StatusNotifierWatcher>(desktop().bus());
    if (!tray->isValid()) {
        *why = QStringLiteral("no status notifier watcher");
        return false;
    }
    if (!startReceiver(why))
        return false;
    if (!QTest::qWaitFor([&] { return tray->items().size() == 1; }, EventTimeout)) {
        *why = QStringLiteral("the receiver's tray icon did not come");
        return false;
    }
    if (!desktop().answerDialog(true, why))
        return false;
    // Hellos sent before the receiver has bound its socket are lost; the
    // phone asks until it is answered.
    DeviceProgram hello(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, QStringLiteral("Phone"));
    bool answered = false;
    for (QDeadlineTimer deadline(EventTimeout); !answered && !deadline.hasExpired();)
        answered = hello.run({ QStringLiteral("--replies"), QStringLiteral("1"), QStringLiteral("--wait"),
                               QStringLiteral("500"), QStringLiteral("hello") }) == 0;
    if (!answered) {
        *why = QStringLiteral("the receiver never confirmed the paired phone");
        return false;
    }
    DesktopInput byPhone;
    byPhone.pressKey = [&] { phone(QStringLiteral("key Escape")); };
    byPhone.move = [&](int dx, int dy) { return phone(QStringLiteral("move %1 %2").arg(dx).arg(dy)); };
    byPhone.click = [&] { phone(QStringLiteral("button left down button left up")); };
    if (!warmUp(byPhone) || !pointAtClient(byPhone.move)) {
        *why = QStringLiteral("the phone's input does not reach the client's window");
        return false;
    }
    return true;
}

void tst_WaylandE2E::receiverInputArrivesInOrder()
{
    QString why;
    QVERIFY2(receiverDrivesClient(&why), qPrintable(why));
    // One road per session, and the log says which.
    QCOMPARE(receiverLog.contains(InputServerLine), inputServerExpected());
    qInfo("Input went %s.", inputServerExpected() ? "through the compositor's input server" : "through the portal's calls");

    // Moves 1:1, from wherever it came in.
    QVERIFY(phone(QStringLiteral("move 20 20")));
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Motion).isEmpty()
                                         && ofKind(client().events(), Event::Motion).last().x
                                             > ofKind(client().events(), Event::Enter).last().x; }, EventTimeout));
    const Event from = ofKind(client().events(), Event::Motion).last();
    client().clear();
    QVERIFY(phone(QStringLiteral("move 7 5")));
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Motion).isEmpty(); }, EventTimeout));
    const Event to = ofKind(client().events(), Event::Motion).last();
    QCOMPARE(to.x - from.x, 7.0);
    QCOMPARE(to.y - from.y, 5.0);

    // Clicks, and the wheel both ways: a phone's positive steps turn it
    // towards the user, which scrolls down. The receiver and the portal
    // input system both keep back what does not make a whole step, so the
    // phone scrolls until a notch comes out.
    client().clear();
    QVERIFY(phone(QStringLiteral("button left down button left up button right down button right up")));
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client().events(), Event::Button).size() >= 4; }, EventTimeout));
    QStringList buttons;
    for (const Event &event : ofKind(client().events(), Event::Button))
        buttons << QStringLiteral("%1 %2").arg(event.code).arg(event.state);
    QCOMPARE(buttons, (QStringList { QStringLiteral("272 1"), QStringLiteral("272 0"), QStringLiteral("273 1"),
                                     QStringLiteral("273 0") }));
    for (const int steps : { 20, -20 }) {
        client().clear();
        const auto scrolledAtAll = [&] { return !ofKind(client().events(), Event::Axis).isEmpty(); };
        for (int turn = 0; turn < 10 && !scrolledAtAll(); ++turn) {
            QVERIFY(phone(QStringLiteral("scroll %1").arg(steps)));
            (void)QTest::qWaitFor(scrolledAtAll, 1000); // the loop itself asks again
        }
        QVERIFY(QTest::qWaitFor(scrolledAtAll, EventTimeout));
        const Event scrolled = ofKind(client().events(), Event::Axis).first();
        QCOMPARE(scrolled.code, 0); // vertical
        QVERIFY2(steps > 0 ? scrolled.value > 0 : scrolled.value < 0, qPrintable(QString::number(scrolled.value)));
    }
    // Five of these are five notches (600 wheel units from 100 of the
    // phone's), give or take what the receiver and the portal input keep
    // back of a notch. Each notch must scroll as far as a notch of a real
    // wheel on this compositor: mutter sends 10 a notch, KWin 15 (libinput's
    // degrees), and windows scroll by that. A back end that shrinks a notch
    // to 1 leaves a distance that is no whole number of notches.
    const double realNotch = desktop().kind() == PortalDesktop::Kind::Kde ? 15 : 10;
    for (const int steps : { 20, -20 }) {
        client().clear();
        for (int turn = 0; turn < 5; ++turn)
            QVERIFY(phone(QStringLiteral("scroll %1").arg(steps)));
        QVERIFY(phone(QStringLiteral("move 1 0"))); // once it arrives, so have the notches
        QVERIFY(QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Motion).isEmpty(); }, EventTimeout));
        double distance = 0;
        for (const Event &axis : ofKind(client().events(), Event::Axis))
            distance += axis.value;
        const double notches = distance / realNotch;
        qInfo("Five notches from the phone scrolled %g: %g notches of a real wheel (%g each).", distance, notches,
              realNotch);
        QVERIFY2(notches == std::round(notches) && std::abs(notches) >= 3 && std::abs(notches) <= 7
                     && (steps > 0) == (notches > 0),
                 qPrintable(QString::number(distance)));
    }

    // 200 characters, as a phone sends them: a few at a time.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString text;
    while (text.size() < 200)
        text += alphabet;
    text.truncate(200);
    client().clear();
    for (qsizetype at = 0; at < text.size(); at += 20)
        QVERIFY(phone(QStringLiteral("text ") + text.mid(at, 20)));
    QVERIFY(QTest::qWaitFor([&] { return client().typed().size() >= text.size(); }, EventTimeout));
    QCOMPARE(client().typed(), text);
    // The text's last releases may still be on their way: the pairs below
    // count from a keyboard at rest.
    QVERIFY(QTest::qWaitFor([&] { return keyboardAtRest(client().events()); }, EventTimeout));

    // Capitals and '!' with Shift, a space, digits.
    client().clear();
    const QString greeting = QStringLiteral("Hello World! 019 aZy");
    QVERIFY(phone(QStringList { QStringLiteral("text"), greeting }));
    QVERIFY2(QTest::qWaitFor([&] { return client().typed().size() >= greeting.size(); }, EventTimeout),
             qPrintable(client().typed()));
    QCOMPARE(client().typed(), greeting);
    QVERIFY(QTest::qWaitFor([&] { return keyboardAtRest(client().events()); }, EventTimeout));

    // 'é' has no key on the compositor's US layout, nor a sequence: the
    // receiver, having read the layout over Wayland, leaves it out and says
    // so once. The euro has a key of its own there, under a symbol other
    // than the character's: it arrives only because the receiver knows the
    // layout.
    client().clear();
    for (int run = 0; run < 2; ++run)
        QVERIFY(phone(QStringLiteral("text x\u00e9y\u20acz")));
    QVERIFY2(QTest::qWaitFor([&] { return client().typed().size() >= 8; }, EventTimeout), qPrintable(client().typed()));
    QCOMPARE(client().typed(), QStringLiteral("xy\u20aczxy\u20acz"));
    QVERIFY(QTest::qWaitFor([&] { return keyboardAtRest(client().events()); }, EventTimeout));
    QVERIFY2(QTest::qWaitFor([&] { return receiverLog.contains("(U+00E9)"); }, EventTimeout), receiverLog.constData());
    QCOMPARE(receiverLog.count("cannot type"), 1);

    // 100 presses and releases of one key: none overtakes another.
    const QString twentyPresses = QStringList(20, QStringLiteral("key Right")).join(QLatin1Char(' '));
    client().clear();
    for (int run = 0; run < 5; ++run)
        QVERIFY(phone(twentyPresses));
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client().events(), Event::Key).size() >= 200; }, EventTimeout));
    const QList<Event> pairs = ofKind(client().events(), Event::Key);
    QCOMPARE(pairs.size(), 200);
    for (int i = 0; i < pairs.size(); ++i)
        QCOMPARE(pairs.at(i).state, i % 2 == 0 ? 1 : 0);

    // The phone holds the button down and falls silent: once it counts as
    // offline, the receiver lets go of the button.
    client().clear();
    QVERIFY(phone(QStringLiteral("button left down")));
    const auto buttonLines = [&] {
        QStringList lines;
        for (const Event &event : ofKind(client().events(), Event::Button))
            lines << QStringLiteral("%1 %2").arg(event.code).arg(event.state);
        return lines;
    };
    QVERIFY(QTest::qWaitFor([&] { return buttonLines().size() >= 2; }, EventTimeout));
    QCOMPARE(buttonLines(), (QStringList { QStringLiteral("272 1"), QStringLiteral("272 0") }));
}

void tst_WaylandE2E::cancelSaysNotAllowed()
{
    if (!asksUnsandboxed())
        QSKIP("Plasma 5.27 asks no application outside a sandbox: nothing to refuse");
    QString why;
    // Plasma looks up the answer before it would ask; on any but a yes its
    // dialog answers at once here, and the receiver, having asked again a
    // few times, says the same.
    if (desktop().kind() == PortalDesktop::Kind::Kde)
        QVERIFY2(desktop().answerDialog(false, &why), qPrintable(why));
    PortalInputSystem system(desktop().bus());
    if (desktop().kind() == PortalDesktop::Kind::Gnome)
        QVERIFY2(desktop().answerDialog(false, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(system.availability(), Input::Availability::Declined, EventTimeout);
    QVERIFY(notice(system.availability()).contains(QLatin1String("did not allow")));
}

void tst_WaylandE2E::deadPortalEnds_data()
{
    QTest::addColumn<Killed>("killed");
    QTest::newRow("portal killed") << Killed::Portal;
    QTest::newRow("back end killed") << Killed::BackEnd;
    // Its input server goes with it, and the session with that.
    QTest::newRow("compositor killed") << Killed::Compositor;
}

void tst_WaylandE2E::deadPortalEnds()
{
    QFETCH(Killed, killed);
    if (killed == Killed::Compositor && !inputServerExpected())
        QSKIP("without the compositor's input server the portal's back end tells of the compositor's end");

    QString why;
    const std::shared_ptr<PortalInputSystem> system = approvedSystem(&why);
    QVERIFY2(system, qPrintable(why));
    switch (killed) {
    case Killed::Portal:
        desktop().killPortal();
        break;
    case Killed::BackEnd:
        desktop().killBackEnd();
        break;
    case Killed::Compositor:
        desktop().killCompositor();
        break;
    }
    QTRY_COMPARE_WITH_TIMEOUT(system->availability(), Input::Availability::Ended, EventTimeout);
    QVERIFY(notice(system->availability()).contains(QLatin1String("ended")));

    // The next row, or test, finds the parts running again.
    if (killed == Killed::Compositor) {
        desktop().stop();
        QVERIFY2(desktop().start(&why), qPrintable(why));
        return;
    }
    desktop().killPortal();
    desktop().killBackEnd();
    QVERIFY2(desktop().startPortal(&why), qPrintable(why));
}

void tst_WaylandE2E::grantIsKeptOnlyWhereThePortalKeepsIt()
{
    const uint version = desktop().remoteDesktopVersion();
    QVERIFY(version > 0);
    qInfo("The portal's remote desktop interface is version %u.", version);
    QString why;
    std::shared_ptr<PortalInputSystem> system = approvedSystem(&why);
    QVERIFY2(system, qPrintable(why));
    QVERIFY(warmUp(*system));
    system.reset();
    const QString token = QSettings().value(RemoteDesktopSession::RestoreTokenKey).toString();

    if (version < 2) {
        // Nothing stored claims a grant, and the next start asks again,
        // where the desktop asks at all.
        QVERIFY2(token.isEmpty(), qPrintable(token));
        if (!asksUnsandboxed())
            return;
        PortalInputSystem again(desktop().bus());
        QVERIFY2(desktop().answerDialog(false, &why), qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(again.availability(), Input::Availability::Declined, EventTimeout);
        return;
    }

    // A later start, then a new login with the same home: Start answers
    // only once the user has, so a session that runs without anyone
    // answering is one the kept grant allowed.
    QVERIFY(!token.isEmpty());
    if (desktop().kind() == PortalDesktop::Kind::Kde) {
        // Plasma's stored answer lets every start through by itself: it
        // goes, and without the token a start is asked about again (the
        // dialog, which cannot open here, answers at once; the receiver
        // asks a few times, then gives up).
        QVERIFY2(desktop().setStoredAnswer(QString(), &why), qPrintable(why));
        QSettings().remove(RemoteDesktopSession::RestoreTokenKey);
        {
            PortalInputSystem unknown(desktop().bus());
            QTRY_VERIFY_WITH_TIMEOUT(unknown.availability() != Input::Availability::Waiting, EventTimeout);
            QCOMPARE(unknown.availability(), Input::Availability::Declined);
        }
        QSettings().setValue(RemoteDesktopSession::RestoreTokenKey, token);
    }
    for (const bool newLogin : { false, true }) {
        if (newLogin) {
            desktop().stop();
            QVERIFY2(desktop().start(&why), qPrintable(why));
        }
        const auto restored = std::make_shared<PortalInputSystem>(desktop().bus());
        QTRY_VERIFY_WITH_TIMEOUT(restored->availability() != Input::Availability::Waiting, EventTimeout);
        QCOMPARE(restored->availability(), Input::Availability::Ready);
        QVERIFY2(warmUp(*restored), newLogin ? "no input after a new login" : "no input after a later start");
        QVERIFY(!QSettings().value(RemoteDesktopSession::RestoreTokenKey).toString().isEmpty());
    }
}

// At logon the receiver may ask before the portal runs: its first call
// starts the portal, which starts its back end, and the back end may refuse
// at once while it has no screen yet. Every one of ten such starts must come
// up with input working, the refusals asked again.
void tst_WaylandE2E::coldStartsComeUp()
{
    if (desktop().kind() == PortalDesktop::Kind::Gnome)
        QSKIP("GNOME asks in its dialog at every start; the cold order is tried on Plasma");
    QString why;
    if (desktop().remoteDesktopVersion() >= 2)
        QVERIFY2(desktop().setStoredAnswer(QStringLiteral("yes"), &why), qPrintable(why));
    for (int start = 1; start <= 10; ++start) {
        desktop().endPortal();
        QElapsedTimer took;
        took.start();
        PortalInputSystem system(desktop().bus());
        // A bound beyond the receiver's own: it asks five times in 7.5 s.
        QTRY_VERIFY_WITH_TIMEOUT(system.availability() != Input::Availability::Waiting, EventTimeout);
        qInfo("Cold start %d: %s after %lld ms.", start,
              system.availability() == Input::Availability::Ready ? "ready" : qPrintable(notice(system.availability())),
              took.elapsed());
        QCOMPARE(system.availability(), Input::Availability::Ready);
    }
    desktop().endPortal();
    QVERIFY2(desktop().startPortal(&why), qPrintable(why));
}

// A receiver killed while its phone holds the left button (a drag) and, in
// the middle of a window switch, Alt: the portal sees its client go and
// closes the remote desktop session, and the compositor lets go of what
// the session's devices held. The client sees both released.
void tst_WaylandE2E::killedReceiverLeavesNothingHeld()
{
    constexpr int LeftButton = 272;     // BTN_LEFT
    constexpr int LeftAltKeycode = 64;  // KEY_LEFTALT, as XKB numbers it (evdev + 8)
    QString why;
    QVERIFY2(receiverDrivesClient(&why), qPrintable(why));
    client().clear();
    const auto seen = [&](Event::Kind kind, int code, int state) {
        const QList<Event> events = ofKind(client().events(), kind);
        return std::any_of(events.begin(), events.end(),
                           [&](const Event &event) { return event.code == code && event.state == state; });
    };
    QVERIFY(phone(QStringLiteral("button left down gesture SwitchWindowForward")));
    // What the window saw of keys and buttons, for a failure to show.
    const auto pressesAndReleases = [&] {
        QStringList lines;
        for (const Event &event : client().events()) {
            if (event.kind == Event::Key || event.kind == Event::Button)
                lines << QStringLiteral("%1 %2 %3").arg(event.kind == Event::Key ? QLatin1String("key") : QLatin1String("button")).arg(event.code).arg(event.state);
        }
        return lines.join(QStringLiteral(", ")) + QStringLiteral("; ") + client().tally();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(seen(Event::Button, LeftButton, 1) && seen(Event::Key, LeftAltKeycode, 1),
                              qPrintable(pressesAndReleases()), EventTimeout);
    ::kill(pid_t(receiver.processId()), SIGKILL);
    QVERIFY(receiver.waitForFinished(EventTimeout));
    QVERIFY2(!seen(Event::Button, LeftButton, 0), qPrintable(pressesAndReleases()));
    // A window switch holds Alt for 1.5 s; a slow machine may have come to
    // the kill only after the receiver let go of it.
    const bool altHeld = !seen(Event::Key, LeftAltKeycode, 0);
    if (!altHeld)
        qInfo("Alt was released before the kill; only the button is left to the compositor.");

    // KWin 5.27 ends the dead client's session but keeps what its devices
    // held, until the user presses and releases the button; KWin 6.3
    // (interface version 2) lets go, through libei and the portal's calls.
    if (desktop().kind() == PortalDesktop::Kind::Kde && desktop().remoteDesktopVersion() < 2)
        QEXPECT_FAIL("", "KWin keeps a killed client's remote desktop input held", Abort);
    QTRY_VERIFY2_WITH_TIMEOUT(seen(Event::Button, LeftButton, 0), qPrintable(pressesAndReleases()), EventTimeout);
    if (altHeld)
        QTRY_VERIFY2_WITH_TIMEOUT(seen(Event::Key, LeftAltKeycode, 0), qPrintable(pressesAndReleases()), EventTimeout);
}

QTEST_GUILESS_MAIN(tst_WaylandE2E)
#include "tst_waylande2e.moc"

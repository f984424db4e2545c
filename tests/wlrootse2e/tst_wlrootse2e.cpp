// End to end on a real wlroots compositor: headless Sway, whose registry
// offers the virtual pointer and keyboard protocols and no remote desktop
// portal. The real receiver, on Wayland, takes a phone's input over
// loopback (the real nolu-device) and a Wayland client reports what reaches
// it: moves 1:1, clicks in order, one scroll step per wheel notch, text in
// the US and the French layout of Sway's configuration, characters neither
// layout has, text across a reload of the configuration (which replaces the
// keyboard's keymap), a button released when the phone goes silent, and
// input that ends, with the receiver still running, when Sway dies.

#include "deviceprogram.h"
#include "endprocess.h"
#include "inputnotice.h"
#include "inputrecords.h"
#include "inputsystem_wlroots_linux.h"
#include "isolatedsettings.h"
#include "loopback.h"
#include "portaldesktop.h"
#include "waylandinputclient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <memory>

Q_DECLARE_METATYPE(Input::Availability)

namespace {

using Event = WaylandInputClient::Event;

constexpr int EventTimeout = 30000; // milliseconds; a bound for a loaded machine
// milliseconds: the receiver takes a device for gone after 5.1 s of silence
// and looks once a second.
constexpr int OfflineBound = 5100 + 1000 + EventTimeout;
constexpr double ScrollPerNotch = 15; // as libinput reports a wheel notch

const QString PhoneId = QStringLiteral("sway-phone");

QList<Event> ofKind(const QList<Event> &events, Event::Kind kind)
{
    QList<Event> some;
    std::copy_if(events.begin(), events.end(), std::back_inserter(some),
                 [kind](const Event &event) { return event.kind == kind; });
    return some;
}

bool keyboardAtRest(const QList<Event> &events)
{
    const QList<Event> keys = ofKind(events, Event::Key);
    const auto pressed = std::count_if(keys.begin(), keys.end(), [](const Event &key) { return key.state == 1; });
    return 2 * pressed == keys.size();
}

} // namespace

class tst_WlrootsE2E : public QObject
{
    Q_OBJECT

    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pointerMovesClicksAndScrolls();
    void typesText_data();
    void typesText();
    void beyondTheBasicPlane();
    void quittingLeavesNothingHeld();
    void silentPhoneLeavesNothingHeld();
    void compositorGoneEndsInput();

private:
    bool startReceiver(const QString &platform, QString *why);
    void endReceiver();
    bool phone(const QStringList &actions);
    bool pointAtClient();
    bool useLayout(const QString &layout, QString *why);

    PortalDesktop desktop { PortalDesktop::Kind::Sway };
    WaylandInputClient client;
    QProcess receiver;
    QByteArray receiverLog;
    QTemporaryDir receiverHome;
    quint16 port = 0;
    QString layout = QStringLiteral("us");
};

void tst_WlrootsE2E::initTestCase()
{
    QString why;
    if (!desktop.start(&why)) {
        if (why.contains(QLatin1String("not installed")))
            QSKIP(qPrintable(why));
        QFAIL(qPrintable(why));
    }
    connect(&receiver, &QProcess::readyReadStandardError, this, [this] {
        constexpr qsizetype MaxLog = 1024 * 1024; // bytes
        const QByteArray chunk = receiver.readAllStandardError();
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        if (receiverLog.size() < MaxLog)
            receiverLog += chunk;
    });
    QVERIFY2(startReceiver(QStringLiteral("wayland"), &why), qPrintable(why));
    // The receiver shows its window, there being no tray; the client's
    // window has the keyboard all the same, once Sway has mapped it.
    QVERIFY2(client.start(desktop.waylandDisplay(), &why), qPrintable(why));
    QVERIFY2(QTest::qWaitFor([&] { return desktop.swaymsg({ QStringLiteral("[app_id=\"wev\"] focus") }, &why); },
                             EventTimeout),
             qPrintable(why));
    // The receiver made its keyboard before the client existed: the first
    // key of all arrives.
    QVERIFY(phone({ QStringLiteral("key"), QStringLiteral("Escape") }));
    QVERIFY2(QTest::qWaitFor([&] { return ofKind(client.events(), Event::Key).size() >= 2; }, EventTimeout),
             qPrintable(client.tally()));
}

void tst_WlrootsE2E::cleanupTestCase()
{
    endReceiver();
    desktop.stop();
}

bool tst_WlrootsE2E::startReceiver(const QString &platform, QString *why)
{
    const QDir home(receiverHome.path());
    home.mkpath(QStringLiteral("config"));
    {
        QSettings settings(home.filePath(QStringLiteral("config/Qel Software Development GmbH/Nolu.conf")),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("configured"), true);
        settings.setValue(QStringLiteral("autoupdate"), false);
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("pairedDevices/") + PhoneId, QStringLiteral("Phone"));
    }
    port = freeUdpPort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), desktop.waylandDisplay());
    // No session bus, so no portal: the compositor's own protocols it is.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port));
    receiver.setProcessEnvironment(environment);
    receiver.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    receiverLog.clear();
    receiver.start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    if (!receiver.waitForStarted(EventTimeout)) {
        *why = QStringLiteral("the receiver did not start: ") + receiver.errorString();
        return false;
    }
    // Hellos sent before the receiver has bound its socket are lost.
    DeviceProgram hello(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, QStringLiteral("Phone"));
    for (QDeadlineTimer deadline(EventTimeout); !deadline.hasExpired();) {
        if (hello.run({ QStringLiteral("--replies"), QStringLiteral("1"), QStringLiteral("--wait"),
                        QStringLiteral("500"), QStringLiteral("hello") }) == 0)
            return true;
    }
    *why = QStringLiteral("the receiver never confirmed the paired phone");
    return false;
}

void tst_WlrootsE2E::endReceiver()
{
    endProcess(receiver, EventTimeout);
}

bool tst_WlrootsE2E::phone(const QStringList &actions)
{
    DeviceProgram device(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, QStringLiteral("Phone"));
    return device.run(QStringList { QStringLiteral("--wait"), QStringLiteral("0") } + actions) == 0;
}

// Into the corner, then in steps until the window sees the pointer (it
// fills the output, so it may have it already).
bool tst_WlrootsE2E::pointAtClient()
{
    const auto entered = [&] {
        return !ofKind(client.events(), Event::Enter).isEmpty() || !ofKind(client.events(), Event::Motion).isEmpty();
    };
    client.clear();
    if (!phone({ QStringLiteral("move"), QStringLiteral("-5000"), QStringLiteral("-5000") }))
        return false;
    for (int step = 0; step < 10 && !entered(); ++step) {
        if (!phone({ QStringLiteral("move"), QStringLiteral("100"), QStringLiteral("80") }))
            return false;
        (void)QTest::qWaitFor(entered, 1000); // the loop itself asks again
    }
    return entered();
}

// The layout of Sway's configuration, reloaded. A character that one layout
// puts where the other has another tells when the receiver has learnt it.
bool tst_WlrootsE2E::useLayout(const QString &wanted, QString *why)
{
    if (wanted == layout)
        return true;
    desktop.setSwayLayout(wanted);
    if (!desktop.reloadSway(why))
        return false;
    layout = wanted;
    const auto probed = [&] {
        client.clear();
        if (!phone({ QStringLiteral("text"), QStringLiteral("q") }))
            return false;
        (void)QTest::qWaitFor([&] { return !client.typed().isEmpty(); }, 1000); // the loop asks again
        return client.typed() == QLatin1String("q");
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (probed())
            return QTest::qWaitFor([&] { return keyboardAtRest(client.events()); }, EventTimeout);
    }
    *why = QStringLiteral("the receiver did not learn the %1 layout; \"q\" came as \"%2\"").arg(wanted, client.typed());
    return false;
}

void tst_WlrootsE2E::pointerMovesClicksAndScrolls()
{
    QVERIFY(pointAtClient());
    client.clear();
    QVERIFY(phone({ QStringLiteral("move"), QStringLiteral("20"), QStringLiteral("20") }));
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client.events(), Event::Motion).isEmpty(); }, EventTimeout));
    const Event from = ofKind(client.events(), Event::Motion).last();
    client.clear();
    QVERIFY(phone({ QStringLiteral("move"), QStringLiteral("7"), QStringLiteral("-5") }));
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client.events(), Event::Motion).isEmpty(); }, EventTimeout));
    const Event to = ofKind(client.events(), Event::Motion).last();
    QCOMPARE(to.x - from.x, 7.0);
    QCOMPARE(to.y - from.y, -5.0);

    client.clear();
    QVERIFY(phone({ QStringLiteral("button"), QStringLiteral("left"), QStringLiteral("down"),
                    QStringLiteral("button"), QStringLiteral("left"), QStringLiteral("up"),
                    QStringLiteral("button"), QStringLiteral("right"), QStringLiteral("down"),
                    QStringLiteral("button"), QStringLiteral("right"), QStringLiteral("up") }));
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client.events(), Event::Button).size() >= 4; }, EventTimeout));
    QStringList buttons;
    for (const Event &event : ofKind(client.events(), Event::Button))
        buttons << QStringLiteral("%1 %2").arg(event.code).arg(event.state);
    QCOMPARE(buttons, (QStringList { QStringLiteral("272 1"), QStringLiteral("272 0"), QStringLiteral("273 1"),
                                     QStringLiteral("273 0") }));

    // A phone's positive steps turn the wheel towards the user, which
    // scrolls down. Twenty steps of 20 make 2400 wheel units, 20 notches,
    // less what the receiver and the back end each keep back of a notch;
    // every notch is one scroll event of one notch's distance. The move
    // after them says when all have come.
    for (const int steps : { 20, -20 }) {
        client.clear();
        QStringList scroll;
        for (int i = 0; i < 20; ++i)
            scroll << QStringLiteral("scroll") << QString::number(steps);
        QVERIFY(phone(scroll << QStringLiteral("move") << QStringLiteral("1") << QStringLiteral("0")));
        QVERIFY(QTest::qWaitFor([&] { return !ofKind(client.events(), Event::Motion).isEmpty(); }, EventTimeout));
        const QList<Event> scrolled = ofKind(client.events(), Event::Axis);
        QVERIFY2(scrolled.size() >= 18 && scrolled.size() <= 20, qPrintable(QString::number(scrolled.size())));
        for (const Event &event : scrolled) {
            QCOMPARE(event.code, 0); // vertical
            QCOMPARE(event.value, steps > 0 ? ScrollPerNotch : -ScrollPerNotch);
        }
    }
}

void tst_WlrootsE2E::typesText_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("text");
    // The layout Sway's configuration names when it is reloaded halfway
    // through the text; none: no reload.
    QTest::addColumn<QString>("reloadInto");
    // Whether that configuration locks Caps Lock on every keyboard.
    QTest::addColumn<bool>("capsLockOnReload");

    const QString ascii = QStringLiteral("Hello World! 019 aZy");
    // A phone sends UTF-16 code units one by one, each a character of its
    // own: it has no way to send one beyond the basic plane.
    const QString beyond = QStringLiteral("\u00e9\u20ac\u0436");
    QTest::newRow("US layout") << QStringLiteral("us") << ascii << QString() << false;
    QTest::newRow("US layout, characters it lacks") << QStringLiteral("us") << beyond + ascii << QString() << false;
    QTest::newRow("French layout") << QStringLiteral("fr") << ascii << QString() << false;
    QTest::newRow("French layout, AltGr and characters it lacks")
        << QStringLiteral("fr") << beyond + ascii << QString() << false;
    // Sway puts its own keymap on the keyboard as it reloads, without the
    // characters lent: the first characters after it, lent ones among them,
    // go with the keymap the receiver gives it again.
    QTest::newRow("reload in the middle") << QStringLiteral("fr") << beyond + ascii + beyond + ascii
                                          << QStringLiteral("fr") << false;
    // The layout changes under the text: the characters after the reload
    // are typed on the new layout's keys.
    QTest::newRow("reload into another layout") << QStringLiteral("us") << beyond + ascii + beyond + ascii
                                                << QStringLiteral("fr") << false;
    // Sway locks Caps Lock on the receiver's keyboard too, and gives it the
    // keymap it had (no character lent before the reload): the text comes
    // as the phone sent it all the same.
    QTest::newRow("reload that locks Caps Lock") << QStringLiteral("us") << ascii + ascii + beyond
                                                 << QStringLiteral("us") << true;
}

void tst_WlrootsE2E::typesText()
{
    QFETCH(QString, layout);
    QFETCH(QString, text);
    QFETCH(QString, reloadInto);
    QFETCH(bool, capsLockOnReload);

    QString why;
    QVERIFY2(useLayout(layout, &why), qPrintable(why));
    client.clear();
    const qsizetype half = reloadInto.isEmpty() ? text.size() : text.size() / 2;
    QVERIFY(phone({ QStringLiteral("text"), text.left(half) }));
    if (!reloadInto.isEmpty()) {
        QVERIFY(QTest::qWaitFor([&] { return client.typed().size() >= half; }, EventTimeout));
        desktop.setSwayLayout(reloadInto);
        desktop.setSwayCapsLock(capsLockOnReload);
        const bool reloaded = desktop.reloadSway(&why);
        desktop.setSwayCapsLock(false); // for the reloads of later rows
        QVERIFY2(reloaded, qPrintable(why));
        this->layout = reloadInto;
        QVERIFY(phone({ QStringLiteral("text"), text.mid(half) }));
    }
    QVERIFY2(QTest::qWaitFor([&] { return client.typed().size() >= text.size(); }, EventTimeout),
             qPrintable(client.typed() + QLatin1String("; the window saw ") + client.tally()));
    QCOMPARE(client.typed(), text);
    QVERIFY(QTest::qWaitFor([&] { return keyboardAtRest(client.events()); }, EventTimeout));
}

// What the remote desktop channel types comes as UTF-16 code units, a
// character beyond the basic plane as two, which the back end joins.
void tst_WlrootsE2E::beyondTheBasicPlane()
{
    qputenv("WAYLAND_DISPLAY", desktop.waylandDisplay().toUtf8());
    const std::shared_ptr<WlrootsInputSystem> system = WlrootsInputSystem::create();
    QVERIFY(system);
    client.clear();
    const QString text = QStringLiteral("\U0001F600\U0001D11E");
    for (const QChar unit : text)
        system->sendInput({ keyRecord(0, Input::KeyUnicode, unit.unicode()),
                            keyRecord(0, Input::KeyUnicode | Input::KeyUp, unit.unicode()) });
    QVERIFY2(QTest::qWaitFor([&] { return client.typed().size() >= text.size(); }, EventTimeout),
             qPrintable(client.typed()));
    QCOMPARE(client.typed(), text);
}

// A receiver that quits with a key and a button down lets them go first.
void tst_WlrootsE2E::quittingLeavesNothingHeld()
{
    QVERIFY(pointAtClient());
    qputenv("WAYLAND_DISPLAY", desktop.waylandDisplay().toUtf8());
    std::shared_ptr<WlrootsInputSystem> system = WlrootsInputSystem::create();
    QVERIFY(system);
    client.clear();
    constexpr quint16 VkRight = 0x27;
    system->sendInput({ keyRecord(VkRight, 0), mouseRecord(Input::MouseLeftDown) });
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client.events(), Event::Key).size() == 1
                                         && ofKind(client.events(), Event::Button).size() == 1; }, EventTimeout));
    system.reset();
    QVERIFY2(QTest::qWaitFor([&] { return ofKind(client.events(), Event::Key).size() == 2
                                          && ofKind(client.events(), Event::Button).size() == 2; }, EventTimeout),
             qPrintable(client.tally()));
    QCOMPARE(ofKind(client.events(), Event::Key).last().state, 0);
    QCOMPARE(ofKind(client.events(), Event::Button).last().state, 0);
}

// The button the phone left down goes up once the receiver takes the phone
// for gone.
void tst_WlrootsE2E::silentPhoneLeavesNothingHeld()
{
    QVERIFY(pointAtClient());
    client.clear();
    QVERIFY(phone({ QStringLiteral("button"), QStringLiteral("left"), QStringLiteral("down") }));
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client.events(), Event::Button).isEmpty(); }, EventTimeout));
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client.events(), Event::Button).size() >= 2; }, OfflineBound));
    const QList<Event> buttons = ofKind(client.events(), Event::Button);
    QCOMPARE(buttons.size(), 2);
    QCOMPARE(buttons.last().code, 272);
    QCOMPARE(buttons.last().state, 0);
}

// A receiver whose window is not on the compositor outlives it; its input
// ends, as the Options tab says.
void tst_WlrootsE2E::compositorGoneEndsInput()
{
    endReceiver();
    QString why;
    QVERIFY2(startReceiver(QStringLiteral("offscreen"), &why), qPrintable(why));
    qputenv("WAYLAND_DISPLAY", desktop.waylandDisplay().toUtf8());
    const std::shared_ptr<WlrootsInputSystem> system = WlrootsInputSystem::create();
    QVERIFY(system);
    QCOMPARE(system->availability(), Input::Availability::Ready);
    bool told = false;
    system->setAvailabilityListener([&] { told = true; });

    desktop.killCompositor();
    QTRY_VERIFY_WITH_TIMEOUT(told, EventTimeout);
    QCOMPARE(system->availability(), Input::Availability::Ended);
    QCOMPARE(inputNotice(system->availability(), QStringLiteral("offscreen"), QStringLiteral("wayland"),
                         desktop.waylandDisplay()),
             QStringLiteral("Input is off: this desktop ended remote control."));
    system->sendInput({ Input::Record() }); // dropped, not a crash

    QVERIFY(QTest::qWaitFor([&] { return receiverLog.contains("closed the input connection"); }, EventTimeout));
    // The receiver confirms a paired phone at most every 900 ms.
    DeviceProgram hello(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, QStringLiteral("Phone"));
    bool answered = false;
    for (QDeadlineTimer deadline(EventTimeout); !answered && !deadline.hasExpired();)
        answered = hello.run({ QStringLiteral("--replies"), QStringLiteral("1"), QStringLiteral("--wait"),
                               QStringLiteral("1000"), QStringLiteral("hello") }) == 0;
    QVERIFY(answered);
    QCOMPARE(receiver.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_WlrootsE2E)
#include "tst_wlrootse2e.moc"

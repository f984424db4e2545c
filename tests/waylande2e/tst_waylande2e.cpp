// End to end on a real Wayland desktop: a headless compositor, the desktop
// portal with its GNOME back end, the approval dialog answered over the
// accessibility bus, and a Wayland client that reports what reaches it.
// The portal input system sends; the client must see every move, click,
// wheel step and key, in order.

#include "inputnotice.h"
#include "inputrecords.h"
#include "inputsystem_portal_linux.h"
#include "isolatedsettings.h"
#include "portaldesktop.h"
#include "remotedesktopsession_linux.h"
#include "waylandinputclient.h"

#include <QDBusConnection>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <memory>

Q_DECLARE_METATYPE(Input::Availability)

namespace {

using Event = WaylandInputClient::Event;

constexpr int EventTimeout = 30000; // milliseconds; a bound for a loaded machine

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

} // namespace

class tst_WaylandE2E : public QObject
{
    Q_OBJECT

    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void approvedInputArrivesInOrder();
    void cancelSaysNotAllowed();
    void deadPortalEnds_data();
    void deadPortalEnds();

private:
    // A system the user has approved, or null with the reason.
    std::shared_ptr<PortalInputSystem> approvedSystem(QString *why);
    // Sends until the client reports the pointer and a key, as the
    // headless seat has neither until first used.
    bool warmUp(PortalInputSystem &system);
    void send(PortalInputSystem &system, const std::vector<Input::Record> &records);

    std::unique_ptr<PortalDesktop> desktopHolder = std::make_unique<PortalDesktop>();
    std::unique_ptr<WaylandInputClient> clientHolder = std::make_unique<WaylandInputClient>();
    PortalDesktop &desktop() { return *desktopHolder; }
    WaylandInputClient &client() { return *clientHolder; }
};

void tst_WaylandE2E::initTestCase()
{
    QString why;
    if (!desktop().start(&why))
        QFAIL(qPrintable(why));
}

void tst_WaylandE2E::cleanup()
{
    QSettings().clear();
}

std::shared_ptr<PortalInputSystem> tst_WaylandE2E::approvedSystem(QString *why)
{
    auto system = std::make_shared<PortalInputSystem>(QDBusConnection::sessionBus());
    if (!desktop().answerDialog(true, why))
        return nullptr;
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

bool tst_WaylandE2E::warmUp(PortalInputSystem &system)
{
    // The approval dialog took the keyboard focus, and the compositor need
    // not hand it back: a new window gets it.
    clientHolder = std::make_unique<WaylandInputClient>();
    QString why;
    if (!client().start(desktop().waylandDisplay(), &why)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    const auto keySeen = [&] { return !ofKind(client().events(), Event::Key).isEmpty(); };
    for (int attempt = 0; attempt < 10 && !keySeen(); ++attempt) {
        send(system, { keyRecord(0x10, 0), keyRecord(0x10, Input::KeyUp) });
        (void)QTest::qWaitFor(keySeen, 1000); // the loop itself asks again
    }
    // The last release, then nothing more of the warm-up.
    return QTest::qWaitFor([&] { return ofKind(client().events(), Event::Key).size() >= 2
                                        && ofKind(client().events(), Event::Key).last().state == 0; }, EventTimeout);
}

void tst_WaylandE2E::approvedInputArrivesInOrder()
{
    QString why;
    const std::shared_ptr<PortalInputSystem> system = approvedSystem(&why);
    QVERIFY2(system, qPrintable(why));
    QVERIFY(warmUp(*system));
    // Version 1 keeps no grant: nothing stored claims otherwise.
    QVERIFY(!QSettings().contains(RemoteDesktopSession::RestoreTokenKey));
    QCOMPARE(notice(system->availability()), QString());

    // The pointer: into the corner, then in steps until it is over the
    // client's window, wherever that was put. Each step waits for the
    // last: moves that go together add up, and the corner clamps only a
    // move of its own.
    client().clear();
    send(*system, { mouseRecord(Input::MouseMove, -5000, -5000) });
    QTest::qWait(1000);
    for (int step = 0; step < 10 && ofKind(client().events(), Event::Enter).isEmpty(); ++step) {
        send(*system, { mouseRecord(Input::MouseMove, 100, 80) });
        (void)QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Enter).isEmpty(); }, 1000);
    }
    QVERIFY(!ofKind(client().events(), Event::Enter).isEmpty());

    // Moves 1:1, from wherever it came in.
    send(*system, { mouseRecord(Input::MouseMove, 20, 20) });
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Motion).isEmpty()
                                         && ofKind(client().events(), Event::Motion).last().x
                                             > ofKind(client().events(), Event::Enter).last().x; }, EventTimeout));
    const Event from = ofKind(client().events(), Event::Motion).last();
    client().clear();
    send(*system, { mouseRecord(Input::MouseMove, 7, 5) });
    QVERIFY(QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Motion).isEmpty(); }, EventTimeout));
    const Event to = ofKind(client().events(), Event::Motion).last();
    QCOMPARE(to.x - from.x, 7.0);
    QCOMPARE(to.y - from.y, 5.0);

    // Clicks, and the wheel both ways: away from the user scrolls up.
    client().clear();
    send(*system, { mouseRecord(Input::MouseLeftDown), mouseRecord(Input::MouseLeftUp),
                    mouseRecord(Input::MouseRightDown), mouseRecord(Input::MouseRightUp) });
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client().events(), Event::Button).size() >= 4; }, EventTimeout));
    QStringList buttons;
    for (const Event &event : ofKind(client().events(), Event::Button))
        buttons << QStringLiteral("%1 %2").arg(event.code).arg(event.state);
    QCOMPARE(buttons, (QStringList { QStringLiteral("272 1"), QStringLiteral("272 0"), QStringLiteral("273 1"),
                                     QStringLiteral("273 0") }));
    for (const int units : { 120, -120 }) {
        client().clear();
        send(*system, { mouseRecord(Input::MouseWheel, 0, 0, units) });
        QVERIFY(QTest::qWaitFor([&] { return !ofKind(client().events(), Event::Axis).isEmpty(); }, EventTimeout));
        const Event scrolled = ofKind(client().events(), Event::Axis).first();
        QCOMPARE(scrolled.code, 0); // vertical
        QVERIFY2(units > 0 ? scrolled.value < 0 : scrolled.value > 0, qPrintable(QString::number(scrolled.value)));
    }

    // 200 characters, one record at a time as a phone types them.
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QString text;
    while (text.size() < 200)
        text += alphabet;
    text.truncate(200);
    client().clear();
    for (const QChar character : text)
        send(*system, { keyRecord(0, Input::KeyUnicode, character.unicode()),
                        keyRecord(0, Input::KeyUnicode | Input::KeyUp, character.unicode()) });
    QVERIFY(QTest::qWaitFor([&] { return client().typed().size() >= text.size(); }, EventTimeout));
    QCOMPARE(client().typed(), text);
    // The text's last releases may still be on their way: the pairs below
    // count from a keyboard at rest.
    QVERIFY(QTest::qWaitFor([&] {
        const QList<Event> keys = ofKind(client().events(), Event::Key);
        const auto pressed = std::count_if(keys.begin(), keys.end(), [](const Event &key) { return key.state == 1; });
        return 2 * pressed == keys.size();
    }, EventTimeout));

    // 100 press and release pairs: none overtakes another.
    client().clear();
    for (int i = 0; i < 100; ++i)
        send(*system, { keyRecord(0x4A, 0), keyRecord(0x4A, Input::KeyUp) });
    QVERIFY(QTest::qWaitFor([&] { return ofKind(client().events(), Event::Key).size() >= 200; }, EventTimeout));
    const QList<Event> pairs = ofKind(client().events(), Event::Key);
    QCOMPARE(pairs.size(), 200);
    for (int i = 0; i < pairs.size(); ++i)
        QCOMPARE(pairs.at(i).state, i % 2 == 0 ? 1 : 0);
}

void tst_WaylandE2E::cancelSaysNotAllowed()
{
    PortalInputSystem system(QDBusConnection::sessionBus());
    QString why;
    QVERIFY2(desktop().answerDialog(false, &why), qPrintable(why));
    QTRY_COMPARE_WITH_TIMEOUT(system.availability(), Input::Availability::Declined, EventTimeout);
    QVERIFY(notice(system.availability()).contains(QLatin1String("did not allow")));
}

void tst_WaylandE2E::deadPortalEnds_data()
{
    QTest::addColumn<bool>("backEnd");
    QTest::newRow("portal killed") << false;
    QTest::newRow("back end killed") << true;
}

void tst_WaylandE2E::deadPortalEnds()
{
    QFETCH(bool, backEnd);

    QString why;
    const std::shared_ptr<PortalInputSystem> system = approvedSystem(&why);
    QVERIFY2(system, qPrintable(why));
    if (backEnd)
        desktop().killBackEnd();
    else
        desktop().killPortal();
    QTRY_COMPARE_WITH_TIMEOUT(system->availability(), Input::Availability::Ended, EventTimeout);
    QVERIFY(notice(system->availability()).contains(QLatin1String("ended")));

    // The next row, or test, finds the parts running again.
    desktop().killPortal();
    desktop().killBackEnd();
    QVERIFY2(desktop().startPortal(&why), qPrintable(why));
}

QTEST_GUILESS_MAIN(tst_WaylandE2E)
#include "tst_waylande2e.moc"

// The listener's rules against recording seams, with its real 1 ms timer:
// which clicks are text input, which rectangle is kept, when the click
// rectangle is announced, and how start and stop treat hook and manager.

#include "interactionlistener.h"
#include "recordinginteraction.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <climits>

namespace {

using Interaction::Hit;

Hit found(std::int32_t role, std::uint32_t state, QRect location = QRect(100, 200, 300, 40))
{
    Hit hit;
    hit.outcome = Hit::Found;
    hit.roleIsNumber = true;
    hit.role = role;
    hit.roleText = "role " + std::to_string(role);
    hit.state = state;
    hit.left = location.x();
    hit.top = location.y();
    hit.width = location.width();
    hit.height = location.height();
    return hit;
}

Hit hitAt(std::int32_t role, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height)
{
    Hit hit = found(role, 0);
    hit.left = left;
    hit.top = top;
    hit.width = width;
    hit.height = height;
    return hit;
}

Hit failed(std::int32_t error)
{
    Hit hit;
    hit.error = error;
    return hit;
}

Hit nothing()
{
    Hit hit;
    hit.outcome = Hit::NoObject;
    return hit;
}

// The text-input rectangle before a click, so that "unchanged" shows.
const QRect Earlier(1, 2, 3, 4);
const Interaction::Edges Caret { 130, 205, 132, 225 };
constexpr std::uint32_t Focused = Interaction::StateFocused;
constexpr std::uint32_t ReadOnly = Interaction::StateReadOnly;

} // namespace

Q_DECLARE_METATYPE(Interaction::Hit)
Q_DECLARE_METATYPE(Interaction::Edges)

class tst_InteractionListener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void click_data();
    void click();
    void releasesWithinTheDelayFoldIntoOne();
    void pendingReleaseIsProcessedAfterStop();
    void clickRectAnnounced_data();
    void clickRectAnnounced();
    void updateCaretPos_data();
    void updateCaretPos();
    void logLinesAreCutAndFailuresLoggedOnce();
    void desktopWithoutHookIsToldOnce();
    void startAndStop_data();
    void startAndStop();
    void destructionRemovesHookFirst();
};

void tst_InteractionListener::initTestCase()
{
    qRegisterMetaType<InteractionListenerBase::WidgetType>("InteractionListenerBase::WidgetType");
}

void tst_InteractionListener::click_data()
{
    QTest::addColumn<Hit>("hit");
    QTest::addColumn<bool>("caretPresent");
    QTest::addColumn<int>("type");
    QTest::addColumn<QRect>("textInputRect");
    QTest::addColumn<QStringList>("log"); // debug lines before the click rectangle's
    QTest::addColumn<Interaction::Edges>("caretEdges");

    const QRect field(100, 200, 300, 40);
    const QRect caret(QPoint(130, 205), QPoint(132, 225)); // right and bottom as reported
    const QStringList textLog { QStringLiteral("Role: role 42"), QStringLiteral("State: flag 0x4") };
    const int text = InteractionListenerBase::TextInput;
    const int other = InteractionListenerBase::Other;

    QTest::newRow("text field with caret") << found(42, Focused) << true << text << caret << textLog << Caret;
    QTest::newRow("text field without caret") << found(42, Focused) << false << text << field << textLog << Caret;
    QTest::newRow("text field, no state") << found(42, 0) << false << text << field
                                          << QStringList { QStringLiteral("Role: role 42") } << Caret;
    QTest::newRow("hot-key field") << found(50, 0) << true << text << caret
                                   << QStringList { QStringLiteral("Role: role 50") } << Caret;
    QTest::newRow("ip address field") << found(63, 0) << false << text << field
                                      << QStringList { QStringLiteral("Role: role 63") } << Caret;
    QTest::newRow("read-only text") << found(42, ReadOnly | Focused) << true << other << Earlier
                                    << QStringList { QStringLiteral("Role: role 42"), QStringLiteral("State: flag 0x4"),
                                                     QStringLiteral("State: flag 0x40") } << Caret;
    QTest::newRow("read-only hot-key field") << found(50, ReadOnly) << true << other << Earlier
                                             << QStringList { QStringLiteral("Role: role 50"), QStringLiteral("State: flag 0x40") } << Caret;
    QTest::newRow("combo box") << found(46, Focused) << true << other << Earlier
                               << QStringList { QStringLiteral("Role: role 46"), QStringLiteral("State: flag 0x4") } << Caret;
    QTest::newRow("document") << found(15, 0) << true << other << Earlier << QStringList { QStringLiteral("Role: role 15") } << Caret;
    QTest::newRow("spin button") << found(52, 0) << true << other << Earlier << QStringList { QStringLiteral("Role: role 52") } << Caret;
    QTest::newRow("highest state bit") << found(43, 0x80000000u) << true << other << Earlier
                                       << QStringList { QStringLiteral("Role: role 43"), QStringLiteral("State: flag 0x80000000") } << Caret;
    Hit textNotANumber = found(42, 0);
    textNotANumber.roleIsNumber = false;
    textNotANumber.roleText.clear();
    QTest::newRow("role not a number") << textNotANumber << true << other << Earlier << QStringList { QStringLiteral("Role: ") } << Caret;
    QTest::newRow("hit test failed") << failed(-2147467259) << true << other << Earlier
                                     << QStringList { QStringLiteral("AAUI: Error: -2147467259") } << Caret;
    QTest::newRow("nothing at the point") << nothing() << true << other << Earlier
                                          << QStringList { QStringLiteral("No IAccessible object!") } << Caret;

    // Extents an application reports are clamped to the virtual screen
    // (1280x1024 here); empty, inverted and off-screen ones are refused.
    const QStringList plainText { QStringLiteral("Role: role 42") };
    QTest::newRow("field reaching past the screen") << found(42, 0, QRect(1200, 1000, 300, 40)) << false << text
                                                    << QRect(1200, 1000, 80, 24) << plainText << Caret;
    QTest::newRow("field starting left of the screen") << found(42, 0, QRect(-50, -10, 300, 40)) << false << text
                                                       << QRect(0, 0, 250, 30) << plainText << Caret;
    QTest::newRow("field of INT_MAX extents") << hitAt(42, INT_MAX, INT_MAX, INT_MAX, INT_MAX) << false << text
                                              << QRect() << plainText << Caret;
    QTest::newRow("field of INT_MAX size at the origin") << hitAt(42, 0, 0, INT_MAX, INT_MAX) << false << text
                                                         << QRect(0, 0, 1280, 1024) << plainText << Caret;
    QTest::newRow("field of negative size") << hitAt(42, 100, 200, -300, -40) << false << text << QRect()
                                            << plainText << Caret;
    QTest::newRow("field of INT_MIN place") << hitAt(42, INT_MIN, INT_MIN, 10, 10) << false << text << QRect()
                                            << plainText << Caret;
    QTest::newRow("caret of INT_MAX extents") << found(42, 0) << true << text << field << plainText
                                              << Interaction::Edges { INT_MAX, INT_MAX, INT_MIN, -2 };
    QTest::newRow("inverted caret") << found(42, 0) << true << text << field << plainText
                                    << Interaction::Edges { 200, 300, 100, 250 };
    QTest::newRow("empty caret") << found(42, 0) << true << text << field << plainText
                                 << Interaction::Edges { 200, 300, 200, 320 };
    QTest::newRow("caret reaching past the screen") << found(42, 0) << true << text
                                                    << QRect(QPoint(1279, 1000), QPoint(1280, 1024)) << plainText
                                                    << Interaction::Edges { 1279, 1000, 1280 + INT_MAX / 2, INT_MAX };
}

void tst_InteractionListener::click()
{
    QFETCH(Hit, hit);
    QFETCH(bool, caretPresent);
    QFETCH(int, type);
    QFETCH(QRect, textInputRect);
    QFETCH(QStringList, log);
    QFETCH(Interaction::Edges, caretEdges);

    RecordingInteraction system;
    system.state->hit = hit;
    system.state->caretPresent = caretPresent;
    system.state->caret = caretEdges;
    InteractionListener listener(system.seams());
    listener.textInputRect = Earlier;
    listener.start();
    QVERIFY(listener.isListening());
    QSignalSpy clicked(&listener, &InteractionListener::clicked);
    system.state->calls.clear();

    for (const QString &line : log)
        QTest::ignoreMessage(QtDebugMsg, line.toUtf8().constData());
    system.releaseLeft(640, 480);
    // The hook only notes the release; the question comes from the timer.
    QVERIFY(system.state->calls.isEmpty());
    QCOMPARE(clicked.count(), 0);
    QTRY_COMPARE(clicked.count(), 1);

    const QList<QVariant> arguments = clicked.takeFirst();
    QCOMPARE(arguments.at(0).toBool(), false);
    QCOMPARE(int(arguments.at(1).value<InteractionListenerBase::WidgetType>()), type);
    QCOMPARE(arguments.at(2).toPoint(), QPoint(640, 480));
    QCOMPARE(listener.textInputRect, textInputRect);
    // The caret is asked for only when a text field was hit.
    const bool textHit = type == InteractionListenerBase::TextInput;
    QStringList expectedCalls { QStringLiteral("hitTest 640,480") };
    if (textHit)
        expectedCalls << QStringLiteral("caret");
    QCOMPARE(system.state->calls, expectedCalls);
}

void tst_InteractionListener::releasesWithinTheDelayFoldIntoOne()
{
    RecordingInteraction system;
    system.state->hit = found(46, 0);
    InteractionListener listener(system.seams());
    listener.start();
    QSignalSpy clicked(&listener, &InteractionListener::clicked);
    system.state->calls.clear();

    system.releaseLeft(10, 20);
    system.releaseLeft(30, 40);
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(clicked.at(0).at(2).toPoint(), QPoint(30, 40));
    QCOMPARE(system.state->calls, QStringList { QStringLiteral("hitTest 30,40") });
    // A release after the first was processed is a click of its own.
    system.releaseLeft(50, 60);
    QTRY_COMPARE(clicked.count(), 2);
    QCOMPARE(clicked.at(1).at(2).toPoint(), QPoint(50, 60));
}

void tst_InteractionListener::pendingReleaseIsProcessedAfterStop()
{
    RecordingInteraction system;
    system.state->hit = found(42, 0);
    InteractionListener listener(system.seams());
    listener.start();
    QSignalSpy clicked(&listener, &InteractionListener::clicked);

    system.releaseLeft(5, 6);
    listener.stop();
    QVERIFY(!listener.isListening());
    QTRY_COMPARE(clicked.count(), 1);
    QCOMPARE(int(clicked.at(0).at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::TextInput));
    // The hook is removed, so a release reaches nothing that could report it.
    QVERIFY(!system.state->callback);
    system.releaseLeft(7, 8);
    QCOMPARE(clicked.count(), 1);
}

void tst_InteractionListener::clickRectAnnounced_data()
{
    QTest::addColumn<QList<Hit>>("hits");
    QTest::addColumn<QList<QRect>>("announced");

    const QRect a(100, 200, 300, 40);
    const QRect b(100, 260, 300, 40);
    const Hit hitA = found(42, 0, a);
    const Hit hitB = found(43, 0, b);
    // The same location reported for another element is the same rectangle.
    const Hit buttonAtA = found(43, 0, a);

    QTest::newRow("same element twice") << QList<Hit> { hitA, hitA } << QList<QRect> { a };
    QTest::newRow("another element at the same place") << QList<Hit> { hitA, buttonAtA } << QList<QRect> { a };
    QTest::newRow("two elements") << QList<Hit> { hitA, hitB, hitA } << QList<QRect> { a, b, a };
    QTest::newRow("failure after a hit") << QList<Hit> { hitA, failed(-1) } << QList<QRect> { a, QRect() };
    QTest::newRow("nothing after a hit") << QList<Hit> { hitA, nothing(), nothing() } << QList<QRect> { a, QRect() };
    QTest::newRow("failure first") << QList<Hit> { failed(-1), nothing() } << QList<QRect> {};
    QTest::newRow("one pixel narrower") << QList<Hit> { hitA, found(42, 0, a.adjusted(0, 0, -1, 0)) }
                                        << QList<QRect> { a, a.adjusted(0, 0, -1, 0) };
    QTest::newRow("zero-sized element") << QList<Hit> { found(42, 0, QRect(0, 0, 0, 0)) } << QList<QRect> {};
}

void tst_InteractionListener::clickRectAnnounced()
{
    QFETCH(QList<Hit>, hits);
    QFETCH(QList<QRect>, announced);

    RecordingInteraction system;
    InteractionListener listener(system.seams());
    listener.start();
    QSignalSpy clicked(&listener, &InteractionListener::clicked);
    QSignalSpy rects(&listener, &InteractionListener::newClickRect);

    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    for (const Hit &hit : hits) {
        system.state->hit = hit;
        system.releaseLeft(1, 1);
        QTRY_COMPARE(clicked.count(), 1);
        QCOMPARE(clicked.takeFirst().at(0).toBool(), false);
    }
    QList<QRect> seen;
    for (const QList<QVariant> &arguments : rects)
        seen << arguments.at(0).toRect();
    QCOMPARE(seen, announced);
}

void tst_InteractionListener::updateCaretPos_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<QRect>("expected");

    QTest::newRow("caret") << true << QRect(QPoint(130, 205), QPoint(132, 225));
    QTest::newRow("no caret") << false << Earlier;
}

void tst_InteractionListener::updateCaretPos()
{
    QFETCH(bool, present);
    QFETCH(QRect, expected);

    RecordingInteraction system;
    system.state->caretPresent = present;
    system.state->caret = Caret;
    InteractionListener listener(system.seams());
    listener.textInputRect = Earlier;
    QCOMPARE(listener.updateCaretPos(), present);
    QCOMPARE(listener.textInputRect, expected);
}

namespace {

// Collects the log lines of one test.
QStringList *collected = nullptr;

void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (collected)
        *collected << message;
}

} // namespace

// An application's strings reach the log cut short, and a failure that
// repeats click after click is logged once, until something else happens.
void tst_InteractionListener::logLinesAreCutAndFailuresLoggedOnce()
{
    RecordingInteraction system;
    InteractionListener listener(system.seams());
    listener.start();
    QSignalSpy clicked(&listener, &InteractionListener::clicked);
    QStringList lines;
    collected = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(collect);

    Hit huge = found(43, 0);
    huge.roleText = std::string(1 << 20, 'r');
    const QList<Hit> hits { huge, failed(-2), failed(-2), failed(-2), nothing(), nothing(), failed(-2), found(43, 0), failed(-2) };
    for (const Hit &hit : hits) {
        system.state->hit = hit;
        system.releaseLeft(1, 1);
        QTRY_COMPARE(clicked.count(), 1);
        clicked.clear();
    }
    qInstallMessageHandler(previous);
    collected = nullptr;

    for (const QString &line : lines)
        QVERIFY2(line.size() <= 300, qPrintable(QString::number(line.size())));
    QCOMPARE(lines.filter(QStringLiteral("AAUI: Error: -2")).size(), 3);
    QCOMPARE(lines.filter(QStringLiteral("No IAccessible object!")).size(), 1);
    QCOMPARE(lines.filter(QStringLiteral("Role: rrrr")).size(), 1);
}

// On a desktop that has no hook at all (a Wayland session), starting says
// so once and tries nothing, however often it is asked.
void tst_InteractionListener::desktopWithoutHookIsToldOnce()
{
    RecordingInteraction system;
    system.state->hookSupported = false;
    InteractionListener listener(system.seams());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Clicks into text fields cannot be followed")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    for (int i = 0; i < 5; ++i)
        listener.start();
    QVERIFY(!listener.isListening());
    QCOMPARE(system.state->calls, QStringList {});
}

void tst_InteractionListener::startAndStop_data()
{
    QTest::addColumn<bool>("hookWorks");
    QTest::addColumn<int>("managerResult");
    QTest::addColumn<bool>("managerGives");
    // "start", "stop", or "heal": from then on hook and manager work.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<bool>("listening");
    QTest::addColumn<QStringList>("critical");

    const QStringList start { QStringLiteral("start") };
    const QString install = QStringLiteral("install");
    const QString create = QStringLiteral("create");
    const QString remove = QStringLiteral("remove");

    QTest::newRow("start") << true << 0 << true << start << QStringList { install, create } << true << QStringList {};
    QTest::newRow("start twice: one hook")
            << true << 0 << true << QStringList { QStringLiteral("start"), QStringLiteral("start") }
            << QStringList { install, create } << true << QStringList {};
    QTest::newRow("stop, start: new hook, same manager")
            << true << 0 << true << QStringList { QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("start") }
            << QStringList { install, create, remove, install } << true << QStringList {};
    QTest::newRow("stop without hook") << true << 0 << true << QStringList { QStringLiteral("stop") }
                                       << QStringList {} << false << QStringList {};
    QTest::newRow("stop keeps the manager")
            << true << 0 << true << QStringList { QStringLiteral("start"), QStringLiteral("stop") }
            << QStringList { install, create, remove } << false << QStringList {};
    QTest::newRow("hook fails") << false << 0 << true << start << QStringList { install, create } << false
                                << QStringList { QStringLiteral("Failed to set hook: 5") };
    QTest::newRow("hook retried alone")
            << false << 0 << true << QStringList { QStringLiteral("start"), QStringLiteral("heal"), QStringLiteral("start") }
            << QStringList { install, create, install } << true << QStringList { QStringLiteral("Failed to set hook: 5") };
    QTest::newRow("manager fails") << true << int(0x80040154) << false << start << QStringList { install, create }
                                   << false << QStringList { QStringLiteral("Failed to create ClientDocMgr: -2147221164") };
    QTest::newRow("manager fails but hands a reference") << true << -1 << true << start << QStringList { install, create }
                                                         << false << QStringList { QStringLiteral("Failed to create ClientDocMgr: -1") };
    QTest::newRow("manager retried alone")
            << true << -1 << false << QStringList { QStringLiteral("start"), QStringLiteral("heal"), QStringLiteral("start") }
            << QStringList { install, create, create } << true << QStringList { QStringLiteral("Failed to create ClientDocMgr: -1") };
    QTest::newRow("manager succeeds without reference") << true << 0 << false << start << QStringList { install, create }
                                                        << false << QStringList { QStringLiteral("No error, but ClientDocMgr is still null! 0") };
    QTest::newRow("both fail, both retried")
            << false << -1 << false << QStringList { QStringLiteral("start"), QStringLiteral("heal"), QStringLiteral("start") }
            << QStringList { install, create, install, create } << true
            << QStringList { QStringLiteral("Failed to set hook: 5"), QStringLiteral("Failed to create ClientDocMgr: -1") };
}

void tst_InteractionListener::startAndStop()
{
    QFETCH(bool, hookWorks);
    QFETCH(int, managerResult);
    QFETCH(bool, managerGives);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, calls);
    QFETCH(bool, listening);
    QFETCH(QStringList, critical);

    RecordingInteraction system;
    system.state->hookWorks = hookWorks;
    system.state->managerResult = managerResult;
    system.state->managerGives = managerGives;
    {
        InteractionListener listener(system.seams());
        for (const QString &line : critical)
            QTest::ignoreMessage(QtCriticalMsg, line.toUtf8().constData());
        for (const QString &step : steps) {
            if (step == QLatin1String("start")) {
                listener.start();
            } else if (step == QLatin1String("stop")) {
                listener.stop();
            } else {
                system.state->hookWorks = true;
                system.state->managerResult = 0;
                system.state->managerGives = true;
            }
        }
        QCOMPARE(listener.isListening(), listening);
        QCOMPARE(system.state->calls, calls);

        // Whatever the state, a click reaches the listener exactly while a
        // hook is installed.
        QSignalSpy clicked(&listener, &InteractionListener::clicked);
        system.releaseLeft(3, 4);
        const bool hooked = system.state->callback != nullptr;
        // Without a hook the release reached nothing: there is no report
        // to wait for.
        if (hooked)
            QTRY_COMPARE(clicked.count(), 1);
        QCOMPARE(clicked.count(), hooked ? 1 : 0);
    }
}

void tst_InteractionListener::destructionRemovesHookFirst()
{
    RecordingInteraction system;
    {
        InteractionListener listener(system.seams());
        listener.start();
        system.state->calls.clear();
    }
    QCOMPARE(system.state->calls, (QStringList { QStringLiteral("remove"), QStringLiteral("release") }));

    // A hook procedure that still fires after the listener went must find
    // no listener rather than a dangling one (the sanitizer build sees it).
    Interaction::MouseHook::LeftButtonReleased stale = nullptr;
    {
        RecordingInteraction other;
        InteractionListener listener(other.seams());
        listener.start();
        stale = other.state->callback;
    }
    QVERIFY(stale);
    stale(1, 2);
}

QTEST_GUILESS_MAIN(tst_InteractionListener)
#include "tst_interactionlistener.moc"

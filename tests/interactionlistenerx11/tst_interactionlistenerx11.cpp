// The interaction listener on a real X server with a real accessibility
// bus: XTest clicks into a Qt window of text fields and into a GTK dialog
// from another package, each a process of its own.

#include "interactionlistener.h"
#include "textwindowprocess.h"
#include "x11windows.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace {

// milliseconds; generous, the accessibility bus and the applications start
// on demand on a machine shared with other builds.
constexpr int StartTimeout = 20000;
// Milliseconds to wait for one click report or for a caret read that succeeds; every wait for a
// single interaction uses it.
constexpr int ClickTimeout = 5000;

// Core X pointer button numbers as XTest expects them: 1 left, 2 middle, 3 right.
constexpr unsigned LeftButton = 1;
constexpr unsigned MiddleButton = 2;
constexpr unsigned RightButton = 3;

// AT-SPI roles the test looks for.
constexpr uint AtspiPushButton = 43;
constexpr uint AtspiText = 61;

// Address of one accessible object on the accessibility bus: the bus name of the application that
// owns it and its object path. findExtentsOfRole calls methods on it and queues its children.
struct Child
{
    QString service;
    QString path;
};

} // namespace

// Every test gets a fresh listener and fresh spies from init(). The X connection, the Qt text
// window and the GTK dialog outlive single tests, so a test that leaves one of them changed
// affects the ones after it.
class tst_InteractionListenerX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void qtFields_data();
    void qtFields();
    void otherButtonsGiveNothing_data();
    void otherButtonsGiveNothing();
    void sameFieldTwiceAnnouncesOnce();
    // Before the dialog of another toolkit takes the focus.
    void slowApplicationCostsItsOwnAnswers();
    void gtkEntry();
    void busMissingThenBack();

private:
    // Clicks left and waits for the listener's report of it.
    QList<QVariant> clickAndWait(const QPoint &point);
    // Walks the accessible tree of one process breadth first and returns the screen extents of the
    // first element with the given role. It returns a null rect when there is no accessibility
    // bus, no application of that pid, or no match within 500 visited elements, so callers can
    // poll it with QTRY.
    QRect findExtentsOfRole(qint64 pid, uint role);

    // Opened in initTestCase and used directly only to hand the GTK dialog the input focus.
    Display *display = nullptr;
    TextWindowProcess qtWindow;
    QProcess gtkDialog;
    std::unique_ptr<InteractionListener> listener;
    // Recreated for each test, so the counts start at zero and cover only that test's clicks.
    std::unique_ptr<QSignalSpy> clicked;
    std::unique_ptr<QSignalSpy> rects;
};

void tst_InteractionListenerX11::initTestCase()
{
    // Without the registration QSignalSpy cannot store the WidgetType argument, and
    // value<WidgetType>() on the recorded arguments would not yield the emitted type.
    qRegisterMetaType<InteractionListenerBase::WidgetType>("InteractionListenerBase::WidgetType");
    display = XOpenDisplay(nullptr);
    // Clicks go through the X server and positions are compared as X screen coordinates, so a Qt
    // platform other than xcb would make every comparison meaningless.
    if (!display || QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Needs an X display.");
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("Needs a D-Bus session.");

    QVERIFY(qtWindow.start(QStringLiteral(NOLU_TEXTWINDOW), QPoint(50, 50), StartTimeout));
    // Seven widgets, one for each name the tests ask for: line, readonly, multiline, password,
    // combo, comboedit, button.
    QCOMPARE(qtWindow.widgetCount(), 7);
    // The window joins the accessibility tree some time after it shows.
    QTRY_VERIFY_WITH_TIMEOUT(!findExtentsOfRole(qtWindow.processId(), AtspiText).isNull(), StartTimeout);
}

void tst_InteractionListenerX11::init()
{
    // The spies attach only after start(), so anything start() emits is not counted.
    listener = std::make_unique<InteractionListener>();
    listener->start();
    QVERIFY(listener->isListening());
    clicked = std::make_unique<QSignalSpy>(listener.get(), &InteractionListener::clicked);
    rects = std::make_unique<QSignalSpy>(listener.get(), &InteractionListener::newClickRect);
}

void tst_InteractionListenerX11::cleanup()
{
    // The spies go first, while the listener they watch still exists. The listener is destroyed
    // last, so no hook from this test reaches the next one.
    rects.reset();
    clicked.reset();
    listener.reset();
}

void tst_InteractionListenerX11::cleanupTestCase()
{
    // Only gtkEntry starts the dialog. It may still run here if that test stopped before its last
    // click closed it.
    if (gtkDialog.state() != QProcess::NotRunning) {
        gtkDialog.kill();
        gtkDialog.waitForFinished();
    }
    if (display)
        XCloseDisplay(display);
}

QList<QVariant> tst_InteractionListenerX11::clickAndWait(const QPoint &point)
{
    // The count is taken before the click, so a report left over from an earlier click is not
    // taken for this one. On timeout the result is an empty list, which every caller checks with
    // isEmpty() before reading at(1) or at(2).
    const int before = clicked->count();
    X11Windows::clickAt(point);
    if (!QTest::qWaitFor([&] { return clicked->count() > before; }, ClickTimeout))
        return {};
    return clicked->last();
}

void tst_InteractionListenerX11::qtFields_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QPoint>("offset"); // from the widget's centre
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("caret");

    // Stored as int because the table column is int. The test casts the signal's WidgetType to int
    // to compare.
    const int text = InteractionListenerBase::TextInput;
    const int other = InteractionListenerBase::Other;
    QTest::newRow("line edit") << QStringLiteral("line") << QPoint() << text << true;
    QTest::newRow("line edit, right end") << QStringLiteral("line") << QPoint(150, 0) << text << true;
    QTest::newRow("read-only line edit") << QStringLiteral("readonly") << QPoint() << other << false;
    // Inside the viewport, which the toolkit reports as a child of the field.
    QTest::newRow("multi-line edit") << QStringLiteral("multiline") << QPoint(0, 40) << text << true;
    // Hides where its characters are: the field stands in for the caret.
    QTest::newRow("password field") << QStringLiteral("password") << QPoint() << text << false;
    QTest::newRow("editable combo box") << QStringLiteral("comboedit") << QPoint() << other << false;
    QTest::newRow("push button") << QStringLiteral("button") << QPoint() << other << false;
}

void tst_InteractionListenerX11::qtFields()
{
    QFETCH(QString, widget);
    QFETCH(QPoint, offset);
    QFETCH(int, type);
    QFETCH(bool, caret);

    // For the editable combo box the click goes to the centre of "comboedit", but the announced
    // rect must be that of the whole "combo" widget.
    const QRect field = qtWindow.widget(widget == QLatin1String("comboedit") ? QStringLiteral("combo") : widget);
    const QPoint point = qtWindow.widget(widget).center() + offset;
    // Cleared so that whatever is found afterwards comes from this click alone. Rows that are not
    // text fields expect it to stay null.
    listener->textInputRect = QRect();
    const QList<QVariant> arguments = clickAndWait(point);
    QVERIFY2(!arguments.isEmpty(), "no click reported");
    QCOMPARE(arguments.at(0).toBool(), false);
    QCOMPARE(int(arguments.at(1).value<InteractionListenerBase::WidgetType>()), type);
    QCOMPARE(arguments.at(2).toPoint(), point);
    // A fresh listener has announced nothing yet, so the first click must give exactly one rect.
    QCOMPARE(rects->count(), 1);
    QCOMPARE(rects->constFirst().at(0).toRect(), field);
    if (type == InteractionListenerBase::TextInput) {
        // The caret, or the field when the caret could not be read.
        QVERIFY2(field.contains(listener->textInputRect),
                 qPrintable(QStringLiteral("caret %1,%2 %3x%4").arg(listener->textInputRect.x())
                                    .arg(listener->textInputRect.y()).arg(listener->textInputRect.width())
                                    .arg(listener->textInputRect.height())));
        if (caret) {
            // Retried until it succeeds, since the field need not report its caret at the moment
            // the click is reported.
            QTRY_VERIFY_WITH_TIMEOUT(listener->updateCaretPos(), ClickTimeout);
            QVERIFY(field.contains(listener->textInputRect));
            QCOMPARE(listener->textInputRect.width(), 2); // right lies one past the caret
        } else {
            // For a field without a caret the read fails, and the rect stays the whole field set
            // on the click.
            QVERIFY(!listener->updateCaretPos());
            QCOMPARE(listener->textInputRect, field);
        }
    } else {
        QCOMPARE(listener->textInputRect, QRect());
    }
}

void tst_InteractionListenerX11::otherButtonsGiveNothing_data()
{
    QTest::addColumn<unsigned>("button");
    QTest::newRow("right") << RightButton;
    QTest::newRow("middle") << MiddleButton;
}

void tst_InteractionListenerX11::otherButtonsGiveNothing()
{
    QFETCH(unsigned, button);
    // Right or middle click on the push button. The left click that follows is the only one that
    // may be reported.
    X11Windows::clickAt(qtWindow.widget(QStringLiteral("button")).center(), button);
    // Events arrive in order: had the other button counted, its report
    // would come before that of the left click that follows.
    const QPoint left = qtWindow.widget(QStringLiteral("readonly")).center();
    const QList<QVariant> arguments = clickAndWait(left);
    QVERIFY(!arguments.isEmpty());
    // One report in all: the other button gave none, and the report seen is for the left click's
    // point.
    QCOMPARE(clicked->count(), 1);
    QCOMPARE(arguments.at(2).toPoint(), left);
}

void tst_InteractionListenerX11::sameFieldTwiceAnnouncesOnce()
{
    const QRect field = qtWindow.widget(QStringLiteral("line"));
    // The second click, 5 pixels to the right in the same field, is reported as a click but
    // announces no new rect. After two clicks the counts are 2 and 1.
    QVERIFY(!clickAndWait(field.center()).isEmpty());
    QVERIFY(!clickAndWait(field.center() + QPoint(5, 0)).isEmpty());
    QCOMPARE(clicked->count(), 2);
    QCOMPARE(rects->count(), 1);
    // A click outside every window finds no element: back to null.
    QVERIFY(!clickAndWait(QPoint(1200, 1000)).isEmpty());
    QCOMPARE(rects->count(), 2);
    QCOMPARE(rects->last().at(0).toRect(), QRect());
    QCOMPARE(int(clicked->last().at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::Other));
}

QRect tst_InteractionListenerX11::findExtentsOfRole(qint64 pid, uint role)
{
    // The session bus hands out the address of the separate accessibility bus. Without an answer
    // there is nothing to search.
    QDBusMessage address = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                         QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(address);
    if (reply.arguments().isEmpty())
        return {};
    // Connection under a fixed name, dropped again at the end of the call, so each search starts
    // with a connection of its own.
    QDBusConnection bus = QDBusConnection::connectToBus(reply.arguments().constFirst().toString(), QStringLiteral("finder"));
    // Blocking call with a 2-second limit. A failed or timed-out call gives a reply without
    // arguments, which every caller checks before reading it.
    auto call = [&](const Child &child, const QString &interface, const QString &method, const QVariantList &arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(child.service, child.path, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, 2000);
    };
    // GetChildren answers an array of (bus name, object path) structures. An error answer gives an
    // empty list, so that branch of the walk simply ends.
    auto children = [&](const Child &parent) {
        QList<Child> found;
        const QDBusMessage answer = call(parent, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (answer.arguments().isEmpty())
            return found;
        const QDBusArgument list = answer.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            Child child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            found << child;
        }
        list.endArray();
        return found;
    };
    QList<Child> pending;
    // The registry root's children are the applications. Only those whose bus connection belongs
    // to the given pid, as the accessibility bus daemon reports, seed the walk.
    for (const Child &application : children({ QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root") })) {
        const QDBusMessage owner = bus.call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("GetConnectionUnixProcessID")) << application.service);
        if (!owner.arguments().isEmpty() && owner.arguments().constFirst().toLongLong() == pid)
            pending << application;
    }
    QRect extents;
    // takeFirst plus appending children makes the walk breadth first. It ends at the first match,
    // at 500 visited elements, or when nothing is left.
    for (int visited = 0; !pending.isEmpty() && visited < 500 && extents.isNull(); ++visited) {
        const Child current = pending.takeFirst();
        const QDBusMessage answer = call(current, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole"));
        if (!answer.arguments().isEmpty() && answer.arguments().constFirst().toUInt() == role) {
            // Coordinate type 0 asks for screen coordinates. The reply is one (x, y, width,
            // height) structure of ints.
            const QDBusMessage box = call(current, QStringLiteral("org.a11y.atspi.Component"), QStringLiteral("GetExtents"), { 0u });
            const QDBusArgument values = box.arguments().value(0).value<QDBusArgument>();
            int x = 0, y = 0, width = 0, height = 0;
            values.beginStructure();
            values >> x >> y >> width >> height;
            values.endStructure();
            extents = QRect(x, y, width, height);
        }
        pending << children(current);
    }
    // This handle is replaced before the named connection is dropped, so no handle here still
    // refers to it.
    bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(QStringLiteral("finder"));
    return extents;
}

void tst_InteractionListenerX11::gtkEntry()
{
    // A dialog with one prefilled text entry. The title "Entry" is what visibleWindowsTitled looks
    // for.
    gtkDialog.start(QStringLiteral("zenity"), { QStringLiteral("--entry"), QStringLiteral("--title=Entry"),
                                                QStringLiteral("--text=Type here"), QStringLiteral("--entry-text=gtk text") });
    // waitForStarted fails when the program cannot be launched; the test then skips instead of
    // failing.
    if (!gtkDialog.waitForStarted())
        QSKIP("zenity is not installed.");
    QRect entry;
    // Polls until the dialog's entry has joined the accessibility tree. The button is looked up
    // only after that.
    QTRY_VERIFY_WITH_TIMEOUT(!(entry = findExtentsOfRole(gtkDialog.processId(), AtspiText)).isNull(), StartTimeout);
    const QRect button = findExtentsOfRole(gtkDialog.processId(), AtspiPushButton);
    QVERIFY(!button.isNull());
    // Without a window manager nobody hands the dialog the keyboard focus,
    // and GTK reports no focused field, rightly so: typing would go nowhere.
    QList<unsigned long> windows;
    QTRY_VERIFY_WITH_TIMEOUT(!(windows = X11Windows::visibleWindowsTitled(QStringLiteral("Entry"))).isEmpty(), StartTimeout);
    // XSync makes sure the server has applied the focus before the click that depends on it.
    XSetInputFocus(display, windows.constFirst(), RevertToParent, CurrentTime);
    XSync(display, False);

    const QList<QVariant> onEntry = clickAndWait(entry.center());
    QVERIFY(!onEntry.isEmpty());
    QCOMPARE(int(onEntry.at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::TextInput));
    // last() rather than first(): the dialog's rect is the newest one announced.
    QCOMPARE(rects->last().at(0).toRect(), entry);
    QVERIFY(entry.contains(listener->textInputRect));
    QTRY_VERIFY_WITH_TIMEOUT(listener->updateCaretPos(), ClickTimeout);
    QVERIFY(entry.contains(listener->textInputRect));
    QCOMPARE(listener->textInputRect.width(), 2);

    // The click closes the dialog; its report is all that counts.
    const QList<QVariant> onButton = clickAndWait(button.center());
    QVERIFY(!onButton.isEmpty());
    QCOMPARE(int(onButton.at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::Other));
}

void tst_InteractionListenerX11::busMissingThenBack()
{
    // The test's listener is replaced, so the new one starts under a bus address that cannot work.
    // The real address is restored right after start(), and the second start() below finds the bus
    // again.
    listener.reset();
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nolu-test-bus");
    listener = std::make_unique<InteractionListener>();
    clicked = std::make_unique<QSignalSpy>(listener.get(), &InteractionListener::clicked);
    // A failed start logs this critical message. Declaring it expected keeps the run from failing
    // on it.
    QTest::ignoreMessage(QtCriticalMsg, "Failed to create ClientDocMgr: -1");
    listener->start();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    QVERIFY(!listener->isListening());
    // The hook runs already; without the bus every click is "Other".
    const QRect field = qtWindow.widget(QStringLiteral("line"));
    const QList<QVariant> before = clickAndWait(field.center());
    QVERIFY(!before.isEmpty());
    QCOMPARE(int(before.at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::Other));

    // The same object, started again with the real address, must now listen and classify the field
    // as text input.
    listener->start();
    QVERIFY(listener->isListening());
    const QList<QVariant> after = clickAndWait(field.center());
    QVERIFY(!after.isEmpty());
    QCOMPARE(int(after.at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::TextInput));
}

QTEST_MAIN(tst_InteractionListenerX11)
#include "tst_interactionlistenerx11.moc"

// An application that answers each accessibility call in 120 ms (within the
// 150 ms one call may take) loses its caret report: the caret's four calls
// share one budget, which it spends on the first.
void tst_InteractionListenerX11::slowApplicationCostsItsOwnAnswers()
{
    // First a normal click and caret read, so a later failure can only come from the stall.
    const QPoint point = qtWindow.widget(QStringLiteral("line")).center();
    const QList<QVariant> arguments = clickAndWait(point);
    QVERIFY2(!arguments.isEmpty(), "no click reported");
    QCOMPARE(int(arguments.at(1).value<InteractionListenerBase::WidgetType>()), int(InteractionListenerBase::TextInput));
    QTRY_VERIFY_WITH_TIMEOUT(listener->updateCaretPos(), ClickTimeout);

    // From here the window answers each accessibility call after 120 ms. The results are checked
    // only after stall(0) below, so a failing check never leaves the window slow for later tests.
    QVERIFY(qtWindow.stall(120, StartTimeout));
    const bool slowCaretRead = listener->updateCaretPos();
    // A click into it is still reported, whatever the hit test learnt.
    const bool clickReported = !clickAndWait(point).isEmpty();
    QVERIFY(qtWindow.stall(0, StartTimeout));
    QVERIFY(!slowCaretRead);
    QVERIFY(clickReported);
}

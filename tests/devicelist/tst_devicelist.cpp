#include "datagrambuilder.h"
#include "devicelistprobe.h"
#include "devicelistview.h"
#include "httptestserver.h"
#include "loopback.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "manualclock.h"
#include "packetizer.h"
#include "postedevents.h"
#include "recordinginputsystem.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QTextDocument>
#include <QUdpSocket>

#include <map>
#include <memory>

namespace {

const QString ButtonStyleSheet = QStringLiteral(
    "QPushButton {\tbackground-color: lightgrey;\tborder: 1px solid black;\tborder-radius: 3px;\tfont-size: 10px;"
    "\tpadding-top: 2px;\tpadding-bottom: 1px;\tpadding-left: 5px;\tpadding-right: 5px;\tmargin: 2px;}"
    "QPushButton:pressed {\tbackground-color: grey;}QPushButton:disabled {\tcolor: grey;\tborder-color: grey;}");

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

// A phone on loopback speaking the wire protocol.
class Phone
{
public:
    Phone(const QString &id, const QString &name, quint16 receiverPort)
        : builder(options(id, name)), receiverPort(receiverPort)
    {
        socket.bind(QHostAddress::LocalHost, 0);
    }

    void send(const QVector<DeviceAction> &actions = { { DeviceAction::Hello } })
    {
        for (const QByteArray &datagram : builder.build(actions))
            socket.writeDatagram(datagram, QHostAddress::LocalHost, receiverPort);
    }

    void move(qint16 dx, qint16 dy) { send({ { DeviceAction::Move, dx, dy } }); }

    // Pairing confirmations received so far (other datagrams are dropped).
    int confirmations()
    {
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(int(socket.pendingDatagramSize()), '\0');
            socket.readDatagram(datagram.data(), datagram.size());
            packetizer::packet packet;
            packetizer::reader in(datagram);
            packet.decode(in);
            for (const packetizer::command_ptr &command : std::as_const(packet.commands)) {
                if (!in.overrun() && command->type() == packetizer::command_ispaired::Type)
                    ++confirmed;
            }
        }
        return confirmed;
    }

private:
    static DeviceOptions options(const QString &id, const QString &name)
    {
        DeviceOptions phone;
        phone.name = name.toLatin1();
        phone.id = id.toLatin1();
        phone.softwareVersion = 0x32;
        return phone;
    }

    QUdpSocket socket;
    DatagramBuilder builder;
    const quint16 receiverPort;
    int confirmed = 0;
};

using Row = DeviceListProbe::Row;

// "a+Alpha b-Beta": a online, b offline, in the order written.
Receiver::DeviceList deviceList(const QString &written)
{
    Receiver::DeviceList devices;
    const QStringList tokens = written.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &token : tokens) {
        const int mark = token.indexOf(QRegularExpression(QStringLiteral("[+-]")));
        Receiver::Device device;
        device.id = token.left(mark);
        device.online = token.at(mark) == QLatin1Char('+');
        device.name = token.mid(mark + 1);
        devices.insert(device.id, device);
    }
    return devices;
}

// A tool tip as Qt draws it: text that looks like markup is laid out as markup.
QString drawnToolTip(const QString &toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

QList<QPointer<QWidget>> panelChildren(QWidget *panel)
{
    QList<QPointer<QWidget>> children;
    const QList<QWidget *> all = panel->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget *child : all)
        children.append(child);
    return children;
}

} // namespace

class tst_devicelist : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void scenarios_data();
    void scenarios();
    void panel();
    void redraw_data();
    void redraw();
    void longName_data();
    void longName();
    void clickWithoutDevice_data();
    void clickWithoutDevice();
    void placeholder();
    void healthText_data();
    void healthText();
    void healthWhileVisible();
    void pairingReachesTheReceiver();

private:
    void makeWindow();
    QScrollArea *scrollArea() const { return window->findChild<QScrollArea *>(QStringLiteral("deviceListScrollArea")); }
    QGridLayout *grid() const { return DeviceListProbe::grid(window.get()); }
    QList<Row> rows() const { return DeviceListProbe::rows(window.get()); }
    QStringList describedRows() const;
    QPushButton *buttonOf(const QString &id) const { return DeviceListProbe::buttonOf(window.get(), id); }
    QStringList store() const;
    Phone &phone(const QString &id, const QString &name = QString());
    void drawList(const Receiver::DeviceList &devices);
    // Sends until the phone's row shows: the receiver thread binds its
    // socket some time after the window is built, and lists the phone when
    // the clock lets it.
    bool hear(Phone &phone, const QString &id);

    quint16 port = 0;
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<RecordingInputSystem> input;
    std::unique_ptr<kesto> window;
    std::map<QString, std::unique_ptr<Phone>> phones;
    HttpTestServer feeds;
};

void tst_devicelist::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    // The window fetches its feeds from the update server; here every
    // request ends at a loopback server that knows no page.
    feeds.useAsProxy();
}

void tst_devicelist::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("configured"), true);
}

void tst_devicelist::cleanup()
{
    window.reset();
    phones.clear();
}

void tst_devicelist::makeWindow()
{
    port = freeUdpPort();
    clock = std::make_shared<ManualClock>();
    input = std::make_shared<RecordingInputSystem>();
    ReceiverSetup setup;
    setup.port = port;
    setup.clock = clock;
    setup.inputSystem = input;
    window = std::make_unique<kesto>(setup);
}

QStringList tst_devicelist::describedRows() const
{
    QStringList described;
    const QList<Row> all = rows();
    for (const Row &row : all)
        described.append(row.describe() + QLatin1Char('|') + row.button->property("deviceId").toString());
    return described;
}

QStringList tst_devicelist::store() const
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("pairedDevices"));
    QStringList entries;
    const QStringList keys = settings.childKeys();
    for (const QString &key : keys)
        entries.append(key + QLatin1Char('=') + settings.value(key).toString());
    return entries;
}

Phone &tst_devicelist::phone(const QString &id, const QString &name)
{
    std::unique_ptr<Phone> &slot = phones[id];
    if (!slot)
        slot = std::make_unique<Phone>(id, name, port);
    return *slot;
}

void tst_devicelist::drawList(const Receiver::DeviceList &devices)
{
    QVERIFY(QMetaObject::invokeMethod(window.get(), "onListChanged", Qt::DirectConnection,
                                      Q_ARG(Receiver::DeviceList, devices)));
}

bool tst_devicelist::hear(Phone &phone, const QString &id)
{
    // The clock moves with the attempts, so that a list the receiver holds
    // back for its interval goes out; 500 attempts stay within the time
    // that would take a silent phone offline.
    for (int attempt = 0; attempt < 500 && !buttonOf(id); ++attempt) {
        phone.send();
        clock->advance(10);
        QTest::qWait(10);
    }
    return buttonOf(id) != nullptr;
}

void tst_devicelist::scenarios_data()
{
    QTest::addColumn<QStringList>("storedBefore"); // pairings in the store at start, "id=name"
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");        // "name|state|style|button|deviceId", top to bottom
    QTest::addColumn<QStringList>("storedAfter");

    QTest::newRow("empty registry") << QStringList() << QStringList() << QStringList() << QStringList();
    QTest::newRow("paired at start, not heard yet")
        << texts({ "a=Phone" }) << QStringList()
        << texts({ "Phone|offline, paired|color: grey|Unpair|a" }) << texts({ "a=Phone" });
    QTest::newRow("new device") << QStringList() << texts({ "hear a Phone" })
                                << texts({ "Phone|online, not paired|color: red|Pair|a" }) << QStringList();
    QTest::newRow("pair") << QStringList() << texts({ "hear a Phone", "click a" })
                          << texts({ "Phone|online, paired|color: green|Unpair|a" }) << texts({ "a=Phone" });
    QTest::newRow("paired device goes silent")
        << QStringList() << texts({ "hear a Phone", "click a", "silence" })
        << texts({ "Phone|offline, paired|color: grey|Unpair|a" }) << texts({ "a=Phone" });
    QTest::newRow("unpaired device goes silent") << QStringList() << texts({ "hear a Phone", "silence" })
                                                 << QStringList() << QStringList();
    QTest::newRow("unpair offline") << QStringList() << texts({ "hear a Phone", "click a", "silence", "click a" })
                                    << QStringList() << QStringList();
    QTest::newRow("unpair online") << QStringList() << texts({ "hear a Phone", "click a", "click a" })
                                   << texts({ "Phone|online, not paired|color: red|Pair|a" }) << QStringList();
    QTest::newRow("ordered by id") << texts({ "d=Delta" }) << texts({ "hear b Beta", "hear c Gamma", "hear a Alpha" })
                                   << texts({ "Alpha|online, not paired|color: red|Pair|a",
                                              "Beta|online, not paired|color: red|Pair|b",
                                              "Gamma|online, not paired|color: red|Pair|c",
                                              "Delta|offline, paired|color: grey|Unpair|d" })
                                   << texts({ "d=Delta" });
    QTest::newRow("id gone between drawing and clicking")
        << QStringList() << texts({ "hear a Phone", "draw ghost", "click ghost" })
        << texts({ "Phone|online, not paired|color: red|Pair|a" }) << QStringList();
    QTest::newRow("empty name cannot be paired") << QStringList() << texts({ "hear e", "click e" })
                                                 << texts({ "|online, not paired|color: red|Pair|e" })
                                                 << texts({ "e=" });
    QTest::newRow("name is shown as text, not markup")
        << QStringList() << texts({ "hear m <b>Bold</b>" })
        << texts({ "<b>Bold</b>|online, not paired|color: red|Pair|m" }) << QStringList();
}

void tst_devicelist::scenarios()
{
    QFETCH(QStringList, storedBefore);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, storedAfter);

    {
        QSettings settings;
        for (const QString &entry : std::as_const(storedBefore))
            settings.setValue(QStringLiteral("pairedDevices/") + entry.section(QLatin1Char('='), 0, 0),
                              entry.section(QLatin1Char('='), 1));
    }
    makeWindow();

    for (const QString &step : std::as_const(steps)) {
        const QString verb = step.section(QLatin1Char(' '), 0, 0);
        const QString id = step.section(QLatin1Char(' '), 1, 1);
        if (verb == QLatin1String("hear")) {
            QVERIFY2(hear(phone(id, step.section(QLatin1Char(' '), 2)), id), qPrintable(step));
        } else if (verb == QLatin1String("click")) {
            QPushButton *button = buttonOf(id);
            QVERIFY2(button, qPrintable(step));
            QTest::mouseClick(button, Qt::LeftButton);
        } else if (verb == QLatin1String("silence")) {
            clock->advance(6000);
            QTRY_VERIFY(!describedRows().join(QLatin1Char('\n')).contains(QLatin1String("|online")));
        } else if (verb == QLatin1String("draw")) {
            // The list on screen shows a device the registry does not have.
            Receiver::DeviceList devices;
            Receiver::Device ghost;
            ghost.id = id;
            ghost.name = QStringLiteral("Ghost");
            ghost.online = true;
            devices.insert(ghost.id, ghost);
            drawList(devices);
            QVERIFY(buttonOf(id));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    QCOMPARE(describedRows(), shown);
    QCOMPARE(store(), storedAfter);
}

void tst_devicelist::panel()
{
    QSettings().setValue(QStringLiteral("pairedDevices/c"), QStringLiteral("Offline phone"));
    makeWindow();
    QVERIFY(hear(phone(QStringLiteral("a"), QStringLiteral("A phone with a long name")), QStringLiteral("a")));
    QVERIFY(hear(phone(QStringLiteral("b"), QStringLiteral("B")), QStringLiteral("b")));
    QCOMPARE(rows().size(), 3);
    QTest::mouseClick(buttonOf(QStringLiteral("b")), Qt::LeftButton);

    QWidget *devicePanel = scrollArea()->widget();
    QCOMPARE(devicePanel->styleSheet(),
             QStringLiteral("background-color: #ffffff; padding-left: 3px; padding-right: 3px;"));
    QGridLayout *deviceGrid = grid();
    QCOMPARE(deviceGrid->sizeConstraint(), QLayout::SetMinAndMaxSize);
    QCOMPARE(deviceGrid->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(deviceGrid->columnStretch(0), 0);
    QCOMPARE(deviceGrid->columnStretch(1), 1);
    QCOMPARE(deviceGrid->columnStretch(2), 0);
    QCOMPARE(deviceGrid->verticalSpacing(), 0);
    QCOMPARE(deviceGrid->rowCount(), 4);
    for (int row = 0; row < 3; ++row)
        QCOMPARE(deviceGrid->rowStretch(row), 0);
    QCOMPARE(deviceGrid->rowStretch(3), 1);

    const QList<Row> all = rows();
    for (const Row &row : all) {
        QCOMPARE(row.name->textFormat(), Qt::PlainText);
        QCOMPARE(row.name->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row.name->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row.state->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
        QCOMPARE(row.state->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row.button->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row.button->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
        QCOMPARE(row.button->styleSheet(), ButtonStyleSheet);
        QVERIFY(row.button->isEnabled());
        QCOMPARE(deviceGrid->itemAt(deviceGrid->indexOf(row.name))->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(deviceGrid->itemAt(deviceGrid->indexOf(row.state))->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(deviceGrid->itemAt(deviceGrid->indexOf(row.button))->alignment(), Qt::AlignRight | Qt::AlignTop);
    }
    QCOMPARE(describedRows(), texts({ "A phone with a long name|online, not paired|color: red|Pair|a",
                                      "B|online, paired|color: green|Unpair|b",
                                      "Offline phone|offline, paired|color: grey|Unpair|c" }));

    // The scroll area is as wide as the rows need, plus room for its frame
    // and scroll bar; there is no horizontal scroll bar to reach the buttons.
    QVERIFY(devicePanel->minimumWidth() > 0);
    QCOMPARE(scrollArea()->minimumWidth(), devicePanel->minimumWidth() + 20);
    QVERIFY(devicePanel->isVisibleTo(scrollArea()));
}

void tst_devicelist::redraw_data()
{
    QTest::addColumn<QString>("paired");  // ids in the store
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("created");     // widgets the second list adds to the panel

    QTest::newRow("same list") << "" << "a+Alpha b+Beta" << "a+Alpha b+Beta"
                               << texts({ "Alpha|online, not paired|color: red|Pair|a",
                                          "Beta|online, not paired|color: red|Pair|b" }) << 0;
    QTest::newRow("state and name change") << "a" << "a+Alpha b+Beta" << "a-Alpha b+Bravo"
                                           << texts({ "Alpha|offline, paired|color: grey|Unpair|a",
                                                      "Bravo|online, not paired|color: red|Pair|b" }) << 0;
    QTest::newRow("device before the others") << "" << "b+Beta c+Gamma" << "a+Alpha b+Beta c+Gamma"
                                              << texts({ "Alpha|online, not paired|color: red|Pair|a",
                                                         "Beta|online, not paired|color: red|Pair|b",
                                                         "Gamma|online, not paired|color: red|Pair|c" }) << 3;
    QTest::newRow("rows go") << "" << "a+Alpha b+Beta c+Gamma" << "a-Alpha b+Beta"
                             << texts({ "Beta|online, not paired|color: red|Pair|b" }) << 0;
    QTest::newRow("all go") << "c" << "a+Alpha c+Gamma" << "" << QStringList() << 0;
}

void tst_devicelist::redraw()
{
    QFETCH(QString, paired);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QStringList, shown);
    QFETCH(int, created);

    for (const QString &id : paired.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        QSettings().setValue(QStringLiteral("pairedDevices/") + id, QStringLiteral("Stored"));
    makeWindow();
    drawList(deviceList(first));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QPointer<QWidget> devicePanel = scrollArea()->widget();
    const QList<QPointer<QWidget>> before = panelChildren(devicePanel);

    drawList(deviceList(second));
    QCOMPARE(describedRows(), shown);
    // The panel stays; rows that went are hidden at once but deleted only
    // from the event loop, as the clicked button may be among them.
    QVERIFY(devicePanel && scrollArea()->widget() == devicePanel);
    for (const QPointer<QWidget> &widget : before)
        QVERIFY(widget);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Nothing is built anew for what was there already, and nothing that
    // went stays behind.
    const QList<QPointer<QWidget>> after = panelChildren(devicePanel);
    QCOMPARE(after.size(), 3 * shown.size());
    int added = 0;
    for (const QPointer<QWidget> &widget : after)
        added += before.contains(widget) ? 0 : 1;
    QCOMPARE(added, created);

    // The grid keeps its shape: device rows, then one stretching row.
    QGridLayout *deviceGrid = grid();
    QCOMPARE(deviceGrid->rowCount(), shown.size() + 1);
    for (int row = 0; row < shown.size(); ++row)
        QCOMPARE(deviceGrid->rowStretch(row), 0);
    QCOMPARE(deviceGrid->rowStretch(shown.size()), 1);
    const QList<Row> all = rows();
    for (const Row &row : all) {
        QVERIFY(row.name->isVisibleTo(devicePanel));
        QCOMPARE(deviceGrid->itemAt(deviceGrid->indexOf(row.name))->alignment(), Qt::AlignLeft | Qt::AlignTop);
        QCOMPARE(deviceGrid->itemAt(deviceGrid->indexOf(row.button))->alignment(), Qt::AlignRight | Qt::AlignTop);
    }
}

void tst_devicelist::longName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("elided");

    QString words;
    while (words.size() < 243)
        words += QStringLiteral("Living room tablet ");
    QTest::newRow("243 characters in words") << words.left(243) << true;
    QTest::newRow("one word of 243 characters") << QString(243, QLatin1Char('W')) << true;
    QTest::newRow("short name") << QStringLiteral("Phone") << false;
    QTest::newRow("markup in a long name") << QStringLiteral("<b>x</b> &amp; <img src=\"/etc/x\"> ") + words.left(200)
                                           << true;
}

void tst_devicelist::longName()
{
    QFETCH(QString, name);
    QFETCH(bool, elided);

    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const int windowWidth = window->width();
    const int areaMinimum = scrollArea()->minimumWidth();

    QVERIFY(hear(phone(QStringLiteral("a"), name), QStringLiteral("a")));
    // The new row's size reaches the window one layout at a time.
    deliverPostedEvents(nullptr, QEvent::LayoutRequest);
    const Row row = rows().first();
    QCOMPARE(row.name->text() != name, elided);
    QCOMPARE(row.name->text().endsWith(QChar(0x2026)), elided);
    QCOMPARE(drawnToolTip(row.name->toolTip()), elided ? name : QString());
    QCOMPARE(window->width(), windowWidth);
    const QRect button(row.button->mapTo(window.get(), QPoint(0, 0)), row.button->size());
    QVERIFY2(window->rect().contains(button),
             qPrintable(QStringLiteral("button at %1,%2 size %3x%4 in a window %5 wide").arg(button.x())
                        .arg(button.y()).arg(button.width()).arg(button.height()).arg(window->width())));

    // Once the device has gone, nothing of it stays in the window's size.
    clock->advance(6000);
    QTRY_VERIFY(rows().isEmpty());
    QCOMPARE(scrollArea()->minimumWidth(), areaMinimum);
    QCOMPARE(window->width(), windowWidth);
}

void tst_devicelist::clickWithoutDevice_data()
{
    QTest::addColumn<QString>("sender");

    QTest::newRow("button without deviceId") << "button";
    QTest::newRow("button with empty deviceId") << "empty";
    QTest::newRow("sender is no widget") << "action";
}

void tst_devicelist::clickWithoutDevice()
{
    QFETCH(QString, sender);

    makeWindow();
    QVERIFY(hear(phone(QStringLiteral("a"), QStringLiteral("Phone")), QStringLiteral("a")));
    QWidget *panelBefore = scrollArea()->widget();

    QPushButton button;
    QAction action;
    if (sender == QLatin1String("empty"))
        button.setProperty("deviceId", QString());
    if (sender == QLatin1String("action")) {
        action.setProperty("deviceId", QStringLiteral("a"));
        QVERIFY(connect(&action, SIGNAL(triggered()), window.get(), SLOT(onPairClicked())));
        action.trigger();
    } else {
        QVERIFY(connect(&button, SIGNAL(clicked(bool)), window.get(), SLOT(onPairClicked())));
        button.click();
    }
    QCOMPARE(store(), QStringList());
    QCOMPARE(scrollArea()->widget(), panelBefore);
}

void tst_devicelist::pairingReachesTheReceiver()
{
    // A phone that is paired from the start shows when a datagram has been
    // handled: the receiver handles datagrams in arrival order.
    QSettings().setValue(QStringLiteral("pairedDevices/sentinel"), QStringLiteral("Sentinel"));
    makeWindow();
    Phone &sentinel = phone(QStringLiteral("sentinel"), QStringLiteral("Sentinel"));
    Phone &phone = this->phone(QStringLiteral("a"), QStringLiteral("Phone"));

    QVERIFY(hear(phone, QStringLiteral("a")));
    QCOMPARE(describedRows().first(), QStringLiteral("Phone|online, not paired|color: red|Pair|a"));
    phone.move(10, 5);
    sentinel.send();
    QTRY_COMPARE(sentinel.confirmations(), 1);
    QCOMPARE(phone.confirmations(), 0);
    QVERIFY(input->batches().isEmpty());

    QTest::mouseClick(buttonOf(QStringLiteral("a")), Qt::LeftButton);
    QCOMPARE(describedRows().first(), QStringLiteral("Phone|online, paired|color: green|Unpair|a"));
    phone.move(10, 5);
    QTRY_COMPARE(phone.confirmations(), 1);
    QTRY_VERIFY(!input->batches().isEmpty());
    QVERIFY(input->batches().first().startsWith(QStringLiteral("send [mouse dx=10 dy=5 ")));

    QTest::mouseClick(buttonOf(QStringLiteral("a")), Qt::LeftButton);
    QCOMPARE(describedRows().first(), QStringLiteral("Phone|online, not paired|color: red|Pair|a"));
    input->clear();
    clock->advance(1000); // a paired phone would be due for a confirmation now
    phone.move(10, 5);
    sentinel.send();
    QTRY_COMPARE(sentinel.confirmations(), 2);
    QCOMPARE(phone.confirmations(), 1);
    QVERIFY(input->batches().isEmpty());
}

QTEST_MAIN(tst_devicelist)
void tst_devicelist::placeholder()
{
    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *note = scrollArea()->findChild<QLabel *>(QStringLiteral("deviceListPlaceholder"));
    QVERIFY(note);
    const QString addresses = window->findChild<QLabel *>(QStringLiteral("ipAddressLabel"))->text();
    QVERIFY(note->isVisible());
    QCOMPARE(note->textFormat(), Qt::PlainText);
    QVERIFY(note->text().contains(QLatin1String("Open the Nolu app")));
    QVERIFY(note->text().endsWith(addresses));
    QCOMPARE(note->geometry(), scrollArea()->viewport()->rect());

    QVERIFY(hear(phone(QStringLiteral("a"), QStringLiteral("Phone")), QStringLiteral("a")));
    QVERIFY(!note->isVisible());
    // An unpaired phone that goes quiet leaves the list, and the note is back.
    clock->advance(6000);
    QTRY_VERIFY(!buttonOf(QStringLiteral("a")));
    QVERIFY(note->isVisible());
}

void tst_devicelist::healthText_data()
{
    QTest::addColumn<qint64>("lastSeen");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<double>("perSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("never heard") << Receiver::Never << qint64(5000) << -1.0
                                 << QStringLiteral("Not heard since Nolu started");
    QTest::newRow("just now, rate unknown") << qint64(1000) << qint64(1999) << -1.0
                                            << QStringLiteral("Last heard 0 s ago");
    QTest::newRow("quiet for 12 s") << qint64(1000) << qint64(13500) << 0.0
                                    << QStringLiteral("Last heard 12 s ago, 0.0 datagrams/s");
    QTest::newRow("slow rate keeps a decimal") << qint64(1000) << qint64(1200) << 2.5
                                               << QStringLiteral("Last heard 0 s ago, 2.5 datagrams/s");
    QTest::newRow("fast rate in whole numbers") << qint64(1000) << qint64(1200) << 61.4
                                                << QStringLiteral("Last heard 0 s ago, 61 datagrams/s");
    QTest::newRow("mark after the reading") << qint64(3000) << qint64(2000) << -1.0
                                            << QStringLiteral("Last heard 0 s ago");
}

void tst_devicelist::healthText()
{
    QFETCH(qint64, lastSeen);
    QFETCH(qint64, now);
    QFETCH(double, perSecond);
    QFETCH(QString, text);
    QCOMPARE(DeviceListView::healthText(lastSeen, now, perSecond), text);
}

void tst_devicelist::healthWhileVisible()
{
    QSettings().setValue(QStringLiteral("pairedDevices/a"), QStringLiteral("Phone"));
    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Phone &sender = phone(QStringLiteral("a"), QStringLiteral("Phone"));
    // The paired row is there from the start; it comes online when heard.
    for (int attempt = 0; attempt < 500 && !rows().first().state->text().startsWith(QLatin1String("online"));
         ++attempt) {
        sender.send();
        clock->advance(10);
        QTest::qWait(10);
    }
    QVERIFY(rows().first().state->text().startsWith(QLatin1String("online")));
    // An update after the last datagram counts them all.
    rows().first().state->setToolTip(QString());
    QTRY_VERIFY_WITH_TIMEOUT(rows().first().state->toolTip().startsWith(QLatin1String("Last heard 0 s ago")), 3000);

    // Quiet: the row tells for how long, at its next update, before the
    // phone turns offline.
    clock->advance(4000);
    QTRY_COMPARE_WITH_TIMEOUT(rows().first().state->toolTip(),
                              QStringLiteral("Last heard 4 s ago, 0.0 datagrams/s"), 3000);
    // Still listed once offline, as it is paired; the time goes on.
    clock->advance(8000);
    QTRY_COMPARE_WITH_TIMEOUT(rows().first().state->toolTip(),
                              QStringLiteral("Last heard 12 s ago, 0.0 datagrams/s"), 3000);

    // Hidden, nothing is worked out: the text stays as it was. A bounded
    // wait for something that must not happen, longer than one update.
    window->hide();
    clock->advance(5000);
    QTest::qWait(1500);
    QCOMPARE(rows().first().state->toolTip(), QStringLiteral("Last heard 12 s ago, 0.0 datagrams/s"));
    window->show();
    QTRY_COMPARE_WITH_TIMEOUT(rows().first().state->toolTip(),
                              QStringLiteral("Last heard 17 s ago, 0.0 datagrams/s"), 3000);
}

#include "tst_devicelist.moc"

// Pairing as the user does it: the window with its receiver and the input
// system of the X display, the real nolu-device as the phone, clicks on the
// row's button, and the pointer as the X server saw it.

#include "loopback.h"
#include "deviceprogram.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "xserverobserver.h"

#include <QDeadlineTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

// milliseconds: generous bounds for a start and a reply on a loaded
// machine; no speed is measured here
constexpr int StartBoundMs = 20000;
// milliseconds the row of a phone that has been heard may take to show
// before the phone says hello again
constexpr int RowShowsMs = 500;

// Upper case, a separator and a character beyond ASCII: each needs the
// pairing key to escape it, and the name travels as ISO 8859-1.
const QString PhoneId = QStringLiteral("Phone/\u00c9");
const QString PhoneName = QStringLiteral("T\u00e9l\u00e9");
// Paired from the start; sent last, its move shows that the receiver has
// handled every datagram sent before it, since it handles them in arrival
// order.
const QString MarkerId = QStringLiteral("marker");
const QPoint Marker(0, 20);

const QPoint Start(400, 300);

QStringList words(const char *text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

class tst_pairinge2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pairAndUnpair();

private:
    QPushButton *buttonOf(const QString &id) const;
    // "name|state|state style|button text" of the device's row, as shown.
    QString rowOf(const QString &id) const;

    IsolatedSettings settings;
    XServerObserver observer;
    std::unique_ptr<kesto> window;
};

void tst_pairinge2e::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !observer.isConnected())
        QSKIP("Needs the xcb platform on an X display with XInput2.");
}

QPushButton *tst_pairinge2e::buttonOf(const QString &id) const
{
    const auto *scrollArea = window->findChild<QScrollArea *>(QStringLiteral("deviceListScrollArea"));
    const QList<QPushButton *> buttons = scrollArea->widget()->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->property("deviceId").toString() == id)
            return button;
    }
    return nullptr;
}

QString tst_pairinge2e::rowOf(const QString &id) const
{
    QPushButton *button = buttonOf(id);
    if (!button)
        return QString();
    auto *grid = qobject_cast<QGridLayout *>(button->parentWidget()->layout());
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(button), &row, &column, &rowSpan, &columnSpan);
    const auto *name = qobject_cast<QLabel *>(grid->itemAtPosition(row, 0)->widget());
    const auto *state = qobject_cast<QLabel *>(grid->itemAtPosition(row, 1)->widget());
    return name->text() + QLatin1Char('|') + state->text() + QLatin1Char('|') + state->styleSheet()
        + QLatin1Char('|') + button->text();
}

void tst_pairinge2e::pairAndUnpair()
{
    {
        QSettings store;
        // A later run: no first-run steps, no update checks.
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), false);
        store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        store.setValue(QStringLiteral("pairedDevices/") + MarkerId, QStringLiteral("Marker"));
    }
    const quint16 port = freeUdpPort();
    ReceiverSetup setup;
    setup.port = port;
    window = std::make_unique<kesto>(setup);
    observer.warpPointer(Start);

    DeviceProgram phone(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, PhoneName);
    DeviceProgram marker(QStringLiteral(NOLU_DEVICE_BINARY), port, MarkerId, QStringLiteral("Marker"));

    // A hello sent before the receiver's thread has bound its socket is
    // lost; the phone says hello until its row shows.
    bool heard = false;
    for (QDeadlineTimer deadline(StartBoundMs); !heard && !deadline.hasExpired();) {
        QCOMPARE(phone.run(words("--wait 0 hello")), 0);
        heard = QTest::qWaitFor([this] { return buttonOf(PhoneId) != nullptr; }, RowShowsMs);
    }
    QVERIFY2(heard, "the phone's row never showed");
    QCOMPARE(rowOf(PhoneId), PhoneName + QStringLiteral("|online, not paired|color: red|Pair"));

    // Paired: the next datagram is confirmed and carried out.
    QTest::mouseClick(buttonOf(PhoneId), Qt::LeftButton);
    QCOMPARE(rowOf(PhoneId), PhoneName + QStringLiteral("|online, paired|color: green|Unpair"));
    {
        QSettings store;
        store.beginGroup(QStringLiteral("pairedDevices"));
        QCOMPARE(store.value(QStringLiteral("%50hone%2F%C9")).toString(), PhoneName);
    }
    QCOMPARE(phone.run(words("--replies 1 --wait 20000 move 25 -10 move 5 5")), 0);
    QVERIFY2(phone.confirmed(), qPrintable(phone.printed().join(QLatin1Char('\n'))));
    QTRY_COMPARE(observer.pointer(), Start + QPoint(30, -5));

    // Unpaired: the next datagram is neither confirmed nor carried out.
    QTest::mouseClick(buttonOf(PhoneId), Qt::LeftButton);
    QCOMPARE(rowOf(PhoneId), PhoneName + QStringLiteral("|online, not paired|color: red|Pair"));
    const QPoint before = observer.pointer();
    QCOMPARE(phone.run(words("--replies 1 --wait 1000 move 40 40")), 1);
    QCOMPARE(phone.printed(), QStringList());
    QCOMPARE(marker.run(words("--wait 0 move 0 20")), 0);
    QTRY_COMPARE(observer.pointer(), before + Marker);
    QCOMPARE(rowOf(PhoneId), PhoneName + QStringLiteral("|online, not paired|color: red|Pair"));
}

QTEST_MAIN(tst_pairinge2e)
#include "tst_pairinge2e.moc"

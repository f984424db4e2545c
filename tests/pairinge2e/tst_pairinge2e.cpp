// Pairing as the user does it: the window with its receiver and the input
// system of the X display, the real nolu-device as the phone, clicks on the
// row's button, and the pointer as the X server saw it.

#include "loopback.h"
#include "deviceprogram.h"
#include "devicelistprobe.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "xserverobserver.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPushButton>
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

const QPoint Start(400, 300);

} // namespace

class tst_pairinge2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void pairAndUnpair();

private:
    QPushButton *buttonOf(const QString &id) const { return DeviceListProbe::buttonOf(window.get(), id); }
    // "name|state|state style|button text" of the device's row, as shown.
    QString rowOf(const QString &id) const { return DeviceListProbe::rowOf(window.get(), id).describe(); }

    IsolatedSettings settings;
    XServerObserver observer;
    std::unique_ptr<kesto> window;
};

void tst_pairinge2e::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !observer.isConnected())
        QSKIP("Needs the xcb platform on an X display with XInput2.");
}

void tst_pairinge2e::pairAndUnpair()
{
    {
        QSettings store;
        // A later run: no first-run steps, no update checks.
        store.setValue(QStringLiteral("configured"), true);
        store.setValue(QStringLiteral("autoupdate"), false);
        store.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        store.setValue(QStringLiteral("pairedDevices/") + MarkerPhone::Id, MarkerPhone::Name);
    }
    const quint16 port = freeUdpPort();
    ReceiverSetup setup;
    setup.port = port;
    window = std::make_unique<kesto>(setup);
    observer.warpPointer(Start);

    DeviceProgram phone(QStringLiteral(NOLU_DEVICE_BINARY), port, PhoneId, PhoneName);
    DeviceProgram marker(QStringLiteral(NOLU_DEVICE_BINARY), port, MarkerPhone::Id, MarkerPhone::Name);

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
    QCOMPARE(marker.run(MarkerPhone::moveArguments()), 0);
    QTRY_COMPARE(observer.pointer(), before + MarkerPhone::Move);
    QCOMPARE(rowOf(PhoneId), PhoneName + QStringLiteral("|online, not paired|color: red|Pair"));
}

QTEST_MAIN(tst_pairinge2e)
#include "tst_pairinge2e.moc"

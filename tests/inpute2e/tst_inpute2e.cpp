// End to end on the X display: datagrams of a phone on loopback, the
// receiver with the input system the factory picks, and the pointer of the
// X server.

#include "datagrambuilder.h"
#include "loopback.h"
#include "inputsystem_x11.h"
#include "inputsystemfactory.h"
#include "manualclock.h"
#include "receiver.h"

#include <QCursor>
#include <QGuiApplication>
#include <QSettings>
#include <QTest>
#include <QUdpSocket>

#include <memory>

namespace {

const QByteArray PairedId = "paired-phone";
const QByteArray UnpairedId = "unpaired-phone";
const QPoint Start(400, 300);

QByteArray mouseUpdateDatagram(const QByteArray &id, QPoint delta)
{
    DeviceOptions phone;
    phone.name = "Phone";
    phone.id = id;
    phone.softwareVersion = 0x32;
    return DatagramBuilder(phone).build({ { DeviceAction::Move, delta.x(), delta.y() } }).constFirst();
}

} // namespace

class tst_InputE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void factoryPicksX11();
    void mouseUpdatesMovePointer_data();
    void mouseUpdatesMovePointer();
};

void tst_InputE2E::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("Needs the xcb platform on an X display.");
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    qunsetenv("XRDP_SESSION");

    Receiver::Device paired;
    paired.id = QString::fromLatin1(PairedId);
    paired.name = QStringLiteral("Phone");
    setPaired(paired, true);
}

void tst_InputE2E::factoryPicksX11()
{
    const std::shared_ptr<Input::System> input = createInputSystem();
    QVERIFY(dynamic_cast<X11InputSystem *>(input.get()));
}

void tst_InputE2E::mouseUpdatesMovePointer_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QList<QPoint>>("deltas");
    QTest::addColumn<QPoint>("moved");

    const QList<QPoint> deltas { QPoint(10, 5), QPoint(-3, 7), QPoint(100, -50), QPoint(1, 1), QPoint(-1, -1) };
    QTest::newRow("paired device") << PairedId << deltas << QPoint(107, -38);
    QTest::newRow("unpaired device") << UnpairedId << deltas << QPoint(0, 0);
}

void tst_InputE2E::mouseUpdatesMovePointer()
{
    QFETCH(QByteArray, id);
    QFETCH(QList<QPoint>, deltas);
    QFETCH(QPoint, moved);

    const quint16 port = freeUdpPort();
    Receiver receiver(port, nullptr, std::make_shared<ManualClock>());
    receiver.start();
    QMetaObject::invokeMethod(&receiver, [] {}, Qt::BlockingQueuedConnection); // socket bound

    QCursor::setPos(Start);
    QTRY_COMPARE(QCursor::pos(), Start);

    QUdpSocket phone;
    for (const QPoint &delta : deltas)
        phone.writeDatagram(mouseUpdateDatagram(id, delta), QHostAddress::LocalHost, port);
    // From the same socket, a paired device's last move arrives after all
    // of the above: once it shows, everything before it has been applied.
    const QPoint marker(0, 20);
    phone.writeDatagram(mouseUpdateDatagram(PairedId, marker), QHostAddress::LocalHost, port);

    QTRY_COMPARE(QCursor::pos(), Start + moved + marker);
}

QTEST_MAIN(tst_InputE2E)
#include "tst_inpute2e.moc"

// The input back end a start picks when Qt runs on xcb: inside a Wayland
// session (Qt fell back to XWayland) it is the desktop portal, here a fake
// one on the test's own session bus; inside an X11 session it is XTest.

#include "fakeremotedesktopportal.h"
#include "inputsystem_portal_linux.h"
#include "inputsystem_x11.h"
#include "inputsystemfactory.h"
#include "isolatedsettings.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QTest>

#include <memory>

class tst_InputSession : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store: the portal's grant is kept there.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void startOnXcb_data();
    void startOnXcb();
};

void tst_InputSession::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside a D-Bus session of its own");
}

void tst_InputSession::cleanup()
{
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
}

void tst_InputSession::startOnXcb_data()
{
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("portal");

    QTest::newRow("Wayland session") << QByteArray("wayland") << QByteArray("wayland-0") << true;
    QTest::newRow("Wayland socket alone") << QByteArray() << QByteArray("wayland-1") << true;
    QTest::newRow("X11 session") << QByteArray("x11") << QByteArray() << false;
}

void tst_InputSession::startOnXcb()
{
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, portal);

    if (!sessionType.isEmpty())
        qputenv("XDG_SESSION_TYPE", sessionType);
    if (!waylandDisplay.isEmpty())
        qputenv("WAYLAND_DISPLAY", waylandDisplay);
    FakeRemoteDesktopPortal desktopPortal;
    QVERIFY(desktopPortal.publish());

    const std::shared_ptr<Input::System> input = createInputSystem();
    if (portal) {
        QVERIFY(dynamic_cast<PortalInputSystem *>(input.get()));
        // The desktop asks the user; once granted, input goes through it.
        QTRY_VERIFY(desktopPortal.dialogOpen());
        desktopPortal.answerDialog(0);
        QTRY_COMPARE(input->availability(), Input::Availability::Ready);
        QVERIFY(desktopPortal.calls().contains(QStringLiteral("Start")));
    } else {
        QVERIFY(dynamic_cast<X11InputSystem *>(input.get()));
        QCOMPARE(input->availability(), Input::Availability::Ready);
        QCOMPARE(desktopPortal.calls(), QStringList());
    }
}

QTEST_MAIN(tst_InputSession)
#include "tst_inputsession.moc"

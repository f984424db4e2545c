// The back end follows the desktop session; on a platform that takes no
// synthetic input the receiver still runs and says once why device commands
// have no effect.

#include "inputsystem_null.h"
#include "inputsystemfactory.h"

#include <QGuiApplication>
#include <QTest>

class tst_InputFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backEndChoice_data();
    void backEndChoice();
    void nullSystemOffX11();
};

Q_DECLARE_METATYPE(InputBackEnd)

void tst_InputFactory::backEndChoice_data()
{
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("platformName");
    QTest::addColumn<bool>("virtualInputProtocols");
    QTest::addColumn<bool>("portalRemoteDesktop");
    QTest::addColumn<InputBackEnd>("backEnd");

    const QString wayland = QStringLiteral("wayland");
    const QString x11 = QStringLiteral("x11");
    const QString xcb = QStringLiteral("xcb");
    const QString socket = QStringLiteral("wayland-0");
    QTest::newRow("Wayland session, Qt on Wayland") << wayland << socket << wayland << false << false << InputBackEnd::Portal;
    QTest::newRow("Wayland session, Qt on XWayland") << wayland << socket << xcb << false << false << InputBackEnd::Portal;
    QTest::newRow("Wayland session named in capitals") << QStringLiteral("Wayland") << QString() << xcb
                                                       << false << false << InputBackEnd::Portal;
    QTest::newRow("Wayland socket without a session type") << QString() << socket << xcb << false << false << InputBackEnd::Portal;
    QTest::newRow("Wayland session type without a socket") << wayland << QString() << xcb << false << false << InputBackEnd::Portal;
    QTest::newRow("Qt on a Wayland variant") << QString() << QString() << QStringLiteral("wayland-egl")
                                             << false << false << InputBackEnd::Portal;
    QTest::newRow("X11 session") << x11 << QString() << xcb << false << false << InputBackEnd::X11;
    QTest::newRow("no session type, X display") << QString() << QString() << xcb << false << false << InputBackEnd::X11;
    QTest::newRow("remote shell with X forwarding") << QStringLiteral("tty") << QString() << xcb
                                                    << false << false << InputBackEnd::X11;
    QTest::newRow("X11 session, offscreen") << x11 << QString() << QStringLiteral("offscreen")
                                            << false << false << InputBackEnd::None;
    QTest::newRow("no GUI at all") << QString() << QString() << QStringLiteral("none") << false << false << InputBackEnd::None;
    // wlroots compositors (Sway, Hyprland, labwc): their own protocols,
    // unless the desktop portal offers remote desktop too.
    QTest::newRow("compositor with the virtual input protocols") << wayland << socket << wayland << true << false
                                                                 << InputBackEnd::Wlroots;
    QTest::newRow("virtual input protocols, Qt on XWayland") << wayland << socket << xcb << true << false
                                                             << InputBackEnd::Wlroots;
    QTest::newRow("virtual input protocols and a remote desktop portal") << wayland << socket << wayland << true
                                                                         << true << InputBackEnd::Portal;
    QTest::newRow("a remote desktop portal alone") << wayland << socket << wayland << false << true
                                                   << InputBackEnd::Portal;
    QTest::newRow("X11 session beside a compositor's protocols") << x11 << QString() << xcb << true << false
                                                                 << InputBackEnd::X11;
}

void tst_InputFactory::backEndChoice()
{
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platformName);
    QFETCH(bool, virtualInputProtocols);
    QFETCH(bool, portalRemoteDesktop);
    QFETCH(InputBackEnd, backEnd);

    InputEnvironment environment;
    environment.sessionType = sessionType;
    environment.waylandDisplay = waylandDisplay;
    environment.platformName = platformName;
    environment.virtualInputProtocols = virtualInputProtocols;
    environment.portalRemoteDesktop = portalRemoteDesktop;
    QCOMPARE(chooseInputBackEnd(environment), backEnd);
}

void tst_InputFactory::nullSystemOffX11()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen"));
    QTest::ignoreMessage(QtWarningMsg, "Input cannot be injected on the \"offscreen\" platform; "
                                       "device commands will have no effect.");
    const std::shared_ptr<Input::System> input = createInputSystem();
    auto *null = dynamic_cast<NullInputSystem *>(input.get());
    QVERIFY(null);
    QCOMPARE(null->availability(), Input::Availability::Unsupported);

    // Every call is accepted and nothing claims success.
    null->sendInput({ Input::Record() });
    Input::MouseAcceleration acceleration;
    int speed = 0;
    bool running = false;
    QVERIFY(!null->mouseAcceleration(acceleration));
    QVERIFY(!null->mouseSpeed(speed));
    QVERIFY(!null->screenSaverRunning(running));
    QVERIFY(!null->postMessage(Input::BroadcastWindow, Input::MessageHotKey, 510, 76));
}

QTEST_MAIN(tst_InputFactory)
#include "tst_inputfactory.moc"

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
    QTest::addColumn<InputBackEnd>("backEnd");

    const QString wayland = QStringLiteral("wayland");
    const QString x11 = QStringLiteral("x11");
    const QString xcb = QStringLiteral("xcb");
    const QString socket = QStringLiteral("wayland-0");
    QTest::newRow("Wayland session, Qt on Wayland") << wayland << socket << wayland << InputBackEnd::Portal;
    QTest::newRow("Wayland session, Qt on XWayland") << wayland << socket << xcb << InputBackEnd::Portal;
    QTest::newRow("Wayland session named in capitals") << QStringLiteral("Wayland") << QString() << xcb
                                                       << InputBackEnd::Portal;
    QTest::newRow("Wayland socket without a session type") << QString() << socket << xcb << InputBackEnd::Portal;
    QTest::newRow("Wayland session type without a socket") << wayland << QString() << xcb << InputBackEnd::Portal;
    QTest::newRow("Qt on a Wayland variant") << QString() << QString() << QStringLiteral("wayland-egl")
                                             << InputBackEnd::Portal;
    QTest::newRow("X11 session") << x11 << QString() << xcb << InputBackEnd::X11;
    QTest::newRow("no session type, X display") << QString() << QString() << xcb << InputBackEnd::X11;
    QTest::newRow("remote shell with X forwarding") << QStringLiteral("tty") << QString() << xcb
                                                    << InputBackEnd::X11;
    QTest::newRow("X11 session, offscreen") << x11 << QString() << QStringLiteral("offscreen")
                                            << InputBackEnd::None;
    QTest::newRow("no GUI at all") << QString() << QString() << QStringLiteral("none") << InputBackEnd::None;
}

void tst_InputFactory::backEndChoice()
{
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, platformName);
    QFETCH(InputBackEnd, backEnd);

    InputEnvironment environment;
    environment.sessionType = sessionType;
    environment.waylandDisplay = waylandDisplay;
    environment.platformName = platformName;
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

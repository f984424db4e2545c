// On a platform that takes no synthetic input the receiver still runs and
// says once why device commands have no effect.

#include "inputsystem_null.h"
#include "inputsystemfactory.h"

#include <QGuiApplication>
#include <QTest>

class tst_InputFactory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nullSystemOffX11();
};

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

#include "httptestserver.h"
#include "inputnotice.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "loopback.h"
#include "recordinginputsystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

Q_DECLARE_METATYPE(Input::Availability)

class tst_inputnotice : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void inputNotice_data();
    void inputNotice();
    void window();
    void noLineWhileInputWorks();

private:
    HttpTestServer feeds;
};

void tst_inputnotice::initTestCase()
{
    // The window fetches its feeds; every request ends at a loopback server.
    feeds.useAsProxy();
}

void tst_inputnotice::inputNotice_data()
{
    QTest::addColumn<Input::Availability>("availability");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<QString>("notice"); // a part of the line; empty: no line

    const auto ready = Input::Availability::Ready;
    const auto none = Input::Availability::Unsupported;
    const QString xcbHint = QStringLiteral("QT_QPA_PLATFORM=xcb");

    QTest::newRow("X11 session") << ready << "xcb" << "x11" << "" << "";
    QTest::newRow("Wayland session on XWayland") << ready << "xcb" << "wayland" << "wayland-0" << "";
    QTest::newRow("Wayland, portal granted") << ready << "wayland" << "wayland" << "wayland-0" << "";
    QTest::newRow("Wayland, waiting for the user")
        << Input::Availability::Waiting << "wayland" << "wayland" << "wayland-0" << "until this desktop allows";
    QTest::newRow("Wayland, user declined")
        << Input::Availability::Declined << "wayland" << "wayland" << "wayland-0" << "did not allow remote control";
    QTest::newRow("Wayland, grant ended")
        << Input::Availability::Ended << "wayland" << "wayland" << "wayland-0" << "ended remote control";
    QTest::newRow("Wayland, no portal") << none << "wayland" << "wayland" << "wayland-0" << xcbHint;
    QTest::newRow("Wayland with EGL plug-in, no portal") << none << "wayland-egl" << "" << "" << xcbHint;
    QTest::newRow("Wayland display only") << none << "offscreen" << "" << "wayland-1" << xcbHint;
    QTest::newRow("session type in capitals") << none << "offscreen" << "Wayland" << "" << xcbHint;
    QTest::newRow("X server without XTest on Wayland") << none << "xcb" << "wayland" << "wayland-0" << "";
    QTest::newRow("no session, offscreen") << none << "offscreen" << "" << "" << "";
    QTest::newRow("Windows") << ready << "windows" << "" << "" << "";
}

void tst_inputnotice::inputNotice()
{
    QFETCH(Input::Availability, availability);
    QFETCH(QString, platform);
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(QString, notice);

    const QString text = ::inputNotice(availability, platform, sessionType, waylandDisplay);
    QCOMPARE(text.isEmpty(), notice.isEmpty());
    if (notice.isEmpty())
        return;
    QVERIFY2(text.contains(notice), qPrintable(text));
    // One plain line that says input is off, every time.
    QVERIFY(text.startsWith(QLatin1String("Input is off")));
    QVERIFY(!text.contains(QLatin1Char('\n')));
}

// The line follows the desktop's answer, which comes after the window is up.
void tst_inputnotice::window()
{
    qunsetenv("XDG_SESSION_TYPE");
    qputenv("WAYLAND_DISPLAY", "wayland-0");

    ReceiverSetup setup;
    setup.port = freeUdpPort();
    auto input = std::make_shared<RecordingInputSystem>();
    input->setAvailability(Input::Availability::Waiting);
    setup.inputSystem = input;
    kesto window(setup);
    auto *label = window.findChild<QLabel *>(QStringLiteral("inputNoticeLabel"));
    QVERIFY(label);
    // On the Options tab, below the two options, in plain words.
    auto *option = window.findChild<QCheckBox *>(QStringLiteral("optionLaunchAtStartup"));
    QVERIFY(option);
    QCOMPARE(label->parentWidget(), option->parentWidget());
    QCOMPARE(label->textFormat(), Qt::PlainText);
    const auto noticeFor = [](Input::Availability availability) {
        return ::inputNotice(availability, QGuiApplication::platformName(), QString(), QStringLiteral("wayland-0"));
    };
    QCOMPARE(label->text(), noticeFor(Input::Availability::Waiting));

    input->setAvailability(Input::Availability::Declined);
    QTRY_COMPARE(label->text(), noticeFor(Input::Availability::Declined));
    QVERIFY(!label->isHidden());

    input->setAvailability(Input::Availability::Ready);
    QTRY_VERIFY(label->isHidden());
}

void tst_inputnotice::noLineWhileInputWorks()
{
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");

    ReceiverSetup setup;
    setup.port = freeUdpPort();
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    kesto window(setup);
    QVERIFY(!window.findChild<QLabel *>(QStringLiteral("inputNoticeLabel")));
}

QTEST_MAIN(tst_inputnotice)
#include "tst_inputnotice.moc"

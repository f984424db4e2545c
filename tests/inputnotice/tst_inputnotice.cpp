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

class tst_inputnotice : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void inputNotice_data();
    void inputNotice();
    void window_data();
    void window();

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
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("sessionType");
    QTest::addColumn<QString>("waylandDisplay");
    QTest::addColumn<bool>("notice");

    QTest::newRow("X11 session") << "xcb" << "x11" << "" << false;
    QTest::newRow("Wayland session on XWayland") << "xcb" << "wayland" << "wayland-0" << false;
    QTest::newRow("Wayland session, native") << "wayland" << "wayland" << "wayland-0" << true;
    QTest::newRow("Wayland with EGL plug-in") << "wayland-egl" << "" << "" << true;
    QTest::newRow("Wayland display only") << "offscreen" << "" << "wayland-1" << true;
    QTest::newRow("session type in capitals") << "offscreen" << "Wayland" << "" << true;
    QTest::newRow("no session, offscreen") << "offscreen" << "" << "" << false;
    QTest::newRow("Windows") << "windows" << "" << "" << false;
}

void tst_inputnotice::inputNotice()
{
    QFETCH(QString, platform);
    QFETCH(QString, sessionType);
    QFETCH(QString, waylandDisplay);
    QFETCH(bool, notice);

    const QString text = ::inputNotice(platform, sessionType, waylandDisplay);
    QCOMPARE(!text.isEmpty(), notice);
    if (notice) {
        QVERIFY(text.contains(QLatin1String("QT_QPA_PLATFORM=xcb")));
        QVERIFY(!text.contains(QLatin1Char('\n')));
    }
}

void tst_inputnotice::window_data()
{
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<bool>("notice");

    QTest::newRow("Wayland session") << QByteArray("wayland-0") << true;
    QTest::newRow("no Wayland") << QByteArray() << false;
}

void tst_inputnotice::window()
{
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(bool, notice);

    qunsetenv("XDG_SESSION_TYPE");
    if (waylandDisplay.isEmpty())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", waylandDisplay);

    ReceiverSetup setup;
    setup.port = freeUdpPort();
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    kesto window(setup);
    auto *label = window.findChild<QLabel *>(QStringLiteral("inputNoticeLabel"));
    QCOMPARE(label != nullptr, notice);
    if (!notice)
        return;
    // On the Options tab, below the two options, in plain words.
    auto *option = window.findChild<QCheckBox *>(QStringLiteral("optionLaunchAtStartup"));
    QVERIFY(option);
    QCOMPARE(label->parentWidget(), option->parentWidget());
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), ::inputNotice(QGuiApplication::platformName(), QString(), QString::fromLatin1(waylandDisplay)));
    QVERIFY(label->text().contains(QLatin1String("QT_QPA_PLATFORM=xcb")));
}

QTEST_MAIN(tst_inputnotice)
#include "tst_inputnotice.moc"

#include "isolatedsettings.h"
#include "autostart_linux.h"
#include "httptestserver.h"
#include "kesto.h"
#include "recordinginputsystem.h"
#include "systemtrayhost.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QSettings>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// The two options and the first run, with the real autostart folder of this
// test's private XDG config folder and the test program as "this executable".
class tst_options : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstRun();
    void laterRun_data();
    void laterRun();
    void launchStates_data();
    void launchStates();
    void unknownStateIsCheckedAgain();
    void userSwitchesLaunchAtStartup();
    void userSwitchesAutoUpdate();

private:
    void makeWindow();
    template <typename T>
    T *child(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }
    QTimer *launchCheckTimer() const;
    XdgAutostart autostart() const { return XdgAutostart(configHome, QCoreApplication::applicationFilePath()); }

    QString configHome;
    std::unique_ptr<SystemTrayHost> tray;
    std::unique_ptr<kesto> window;
    HttpTestServer feeds;
};

void tst_options::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    configHome = XdgAutostart::defaultConfigHome();
    QVERIFY(configHome.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    // The window fetches its feeds from the update server; here every
    // request ends at a loopback server that knows no page.
    feeds.useAsProxy();
}

void tst_options::init()
{
    QSettings().clear();
    const QString folder = autostart().folder();
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    tray = std::make_unique<SystemTrayHost>();
    QVERIFY(tray->isValid());
}

void tst_options::cleanup()
{
    window.reset();
    tray.reset();
}

void tst_options::makeWindow()
{
    ReceiverSetup setup;
    setup.port = 0;
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    window = std::make_unique<kesto>(setup);
}

QTimer *tst_options::launchCheckTimer() const
{
    return window->findChild<QTimer *>(QStringLiteral("launchCheckTimer"), Qt::FindDirectChildrenOnly);
}

void tst_options::firstRun()
{
    makeWindow();
    QVERIFY(window->isVisible());
    QCOMPARE(child<QTabWidget>("tabWidget")->currentIndex(), 0);

    QSettings settings;
    QCOMPARE(settings.value(QStringLiteral("configured")), QVariant(true));
    QCOMPARE(settings.value(QStringLiteral("autoupdate")), QVariant(true));
    QCOMPARE(autostart().state(), Autostart::Registered);
    for (const char *name : { "actionLaunchAtStartup", "actionAutoUpdate" }) {
        QVERIFY2(child<QAction>(name)->isChecked(), name);
        QVERIFY2(child<QAction>(name)->isEnabled(), name);
    }
    for (const char *name : { "optionLaunchAtStartup", "optionAutoUpdate" }) {
        QVERIFY2(child<QCheckBox>(name)->isChecked(), name);
        QVERIFY2(child<QCheckBox>(name)->isEnabled(), name);
    }

    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Without ads the tabs reach as far right as the rows below them.
    const QWidget *central = child<QWidget>("centralwidget");
    QCOMPARE(child<QTabWidget>("tabWidget")->geometry().right(),
             central->rect().marginsRemoved(central->layout()->contentsMargins()).right());

    QVERIFY(QDir().mkpath(QStringLiteral(NOLU_SCREENSHOT_DIR)));
    const QString screenshot = QStringLiteral(NOLU_SCREENSHOT_DIR "/first-run.png");
    QVERIFY(window->grab().save(screenshot));
    qInfo("first-run window saved as %s", qPrintable(screenshot));
}

void tst_options::laterRun_data()
{
    QTest::addColumn<bool>("autoUpdate");

    QTest::newRow("updates on") << true;
    QTest::newRow("updates off") << false;
}

void tst_options::laterRun()
{
    QFETCH(bool, autoUpdate);

    {
        QSettings settings;
        settings.setValue(QStringLiteral("configured"), true);
        settings.setValue(QStringLiteral("autoupdate"), autoUpdate);
    }
    makeWindow();
    QVERIFY(!window->isVisible());
    QCOMPARE(child<QAction>("actionAutoUpdate")->isChecked(), autoUpdate);
    QCOMPARE(child<QCheckBox>("optionAutoUpdate")->isChecked(), autoUpdate);
    QCOMPARE(QSettings().value(QStringLiteral("autoupdate")), QVariant(autoUpdate));
    // A later run does not register itself on its own.
    QCOMPARE(autostart().state(), Autostart::NotRegistered);
}

void tst_options::launchStates_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("checkedAgainLater");

    QTest::newRow("missing") << "missing" << true << false << false;
    QTest::newRow("this executable") << "this executable" << true << true << false;
    QTest::newRow("another path") << "another path" << true << false << false;
    QTest::newRow("not a desktop entry") << "not a desktop entry" << true << false << false;
    QTest::newRow("unreadable folder") << "unreadable folder" << false << false << true;
}

void tst_options::launchStates()
{
    QFETCH(QString, situation);
    QFETCH(bool, enabled);
    QFETCH(bool, checked);
    QFETCH(bool, checkedAgainLater);

    QSettings().setValue(QStringLiteral("configured"), true);
    const QString entry = autostart().entryPath();
    const QString execOfThis = XdgAutostart::execValue(QCoreApplication::applicationFilePath());
    QByteArray before;
    QString written = entry;
    if (situation == QLatin1String("this executable"))
        before = "# written by hand\n[Desktop Entry]\nType=Application\nExec=" + execOfThis.toUtf8() + '\n';
    else if (situation == QLatin1String("another path"))
        before = "[Desktop Entry]\nType=Application\nExec=\"/usr/local/bin/nolu\"\n";
    else if (situation == QLatin1String("not a desktop entry"))
        before = "Exec=" + execOfThis.toUtf8() + '\n';
    else if (situation == QLatin1String("unreadable folder")) {
        // A file where the folder belongs: unreadable as a folder, even for root.
        written = autostart().folder();
        before = "not a folder";
    }
    if (!before.isNull())
        QVERIFY(writeFile(written, before));

    makeWindow();
    auto *action = child<QAction>("actionLaunchAtStartup");
    auto *option = child<QCheckBox>("optionLaunchAtStartup");
    QCOMPARE(action->isEnabled(), enabled);
    QCOMPARE(option->isEnabled(), enabled);
    QCOMPARE(action->isChecked(), checked);
    QCOMPARE(option->isChecked(), checked);
    QTimer *timer = launchCheckTimer();
    QVERIFY(timer);
    QCOMPARE(timer->isActive(), checkedAgainLater);
    if (checkedAgainLater) {
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->interval(), 3000);
    }

    if (situation == QLatin1String("this executable")) {
        // Registered: written once more, pointing at this executable.
        QVERIFY(!readFile(entry).contains("# written by hand"));
        QCOMPARE(autostart().state(), Autostart::Registered);
    } else if (!before.isNull()) {
        // Another program's entry, or something unreadable, is left alone.
        QCOMPARE(readFile(written), before);
    } else {
        QVERIFY(!QFile::exists(entry));
    }
}

void tst_options::unknownStateIsCheckedAgain()
{
    QSettings().setValue(QStringLiteral("configured"), true);
    const QString folder = autostart().folder();
    QVERIFY(writeFile(folder, "not a folder"));
    makeWindow();
    auto *action = child<QAction>("actionLaunchAtStartup");
    QVERIFY(!action->isEnabled());

    // The folder becomes readable, with this executable registered.
    QVERIFY(QFile::remove(folder));
    XdgAutostart registration = autostart();
    registration.setEnabled(true);

    QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), 10000);
    QVERIFY(action->isChecked());
    QVERIFY(child<QCheckBox>("optionLaunchAtStartup")->isEnabled());
    QVERIFY(child<QCheckBox>("optionLaunchAtStartup")->isChecked());
    QVERIFY(!launchCheckTimer()->isActive());
}

void tst_options::userSwitchesLaunchAtStartup()
{
    QSettings().setValue(QStringLiteral("configured"), true);
    makeWindow();
    window->show();
    child<QTabWidget>("tabWidget")->setCurrentIndex(2);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto *action = child<QAction>("actionLaunchAtStartup");
    auto *option = child<QCheckBox>("optionLaunchAtStartup");
    QTRY_VERIFY(option->isVisible() && !option->size().isEmpty());
    QVERIFY(!action->isChecked());

    // The check box on the Options tab ...
    QTest::mouseClick(option, Qt::LeftButton, {}, QPoint(8, option->height() / 2));
    QVERIFY(action->isChecked());
    QCOMPARE(autostart().state(), Autostart::Registered);

    // ... and the tray menu entry act on the same registration.
    action->trigger();
    QVERIFY(!option->isChecked());
    QVERIFY(!QFile::exists(autostart().entryPath()));
}

void tst_options::userSwitchesAutoUpdate()
{
    QSettings().setValue(QStringLiteral("configured"), true);
    makeWindow();
    auto *action = child<QAction>("actionAutoUpdate");
    auto *option = child<QCheckBox>("optionAutoUpdate");
    QVERIFY(!action->isChecked());

    action->trigger();
    QVERIFY(option->isChecked());
    QCOMPARE(QSettings().value(QStringLiteral("autoupdate")), QVariant(true));
    action->trigger();
    QVERIFY(!option->isChecked());
    QCOMPARE(QSettings().value(QStringLiteral("autoupdate")), QVariant(false));
}

QTEST_MAIN(tst_options)
#include "tst_options.moc"

#include "deadsocket.h"
#include "httptestserver.h"
#include "loopback.h"
#include "isolatedsettings.h"
#include "instancechannel_linux.h"
#include "systemtrayhost.h"
#include "x11windows.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <memory>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// milliseconds: generous bounds for a start on a loaded machine; no speed is
// measured here
constexpr int StartBoundMs = 20000;

const QString WindowTitle = QStringLiteral("Nolu receiver");

QList<qint64> ownersOfVisibleWindows(const QString &title)
{
    QList<qint64> owners;
    const QList<unsigned long> windows = X11Windows::visibleWindowsTitled(title);
    for (unsigned long window : windows)
        owners.append(X11Windows::processOf(window));
    return owners;
}

} // namespace

// Starts the real program, several times, on this test's own display, with
// this test's own settings and runtime folder.
class tst_singleinstance : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void secondStartHandsOverAndEnds();
    void messageFromAnotherVersion();
    void commandLine_data();
    void commandLine();
    void racingStarts();
    void staleSocket_data();
    void staleSocket();
    void hungInstanceDoesNotBlockForever();
    void bindFailure();

private:
    QProcess *start(quint16 port = 0);
    int iconCount() { return int(tray->icons().size()); }

    std::vector<std::unique_ptr<QProcess>> processes;
    std::unique_ptr<SystemTrayHost> tray;
    QString socketPath;
    HttpTestServer feeds;
};

void tst_singleinstance::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
    socketPath = LocalSocketInstanceChannel::defaultSocketPath(QStringLiteral("Nolu-receiver"));
}

void tst_singleinstance::init()
{
    // A later run: the program has been set up before, so its window starts
    // hidden in the tray.
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("configured"), true);
    // The program fetches its ad feed at every start. It asks this
    // loopback host, and any proxy it might use is the test's own loopback
    // server (see start()), so no request leaves the machine.
    settings.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    settings.sync();
    tray = std::make_unique<SystemTrayHost>();
    QVERIFY(tray->isValid());
}

void tst_singleinstance::cleanup()
{
    for (const auto &process : processes) {
        if (process->state() == QProcess::NotRunning)
            continue;
        ::kill(pid_t(process->processId()), SIGCONT);
        process->kill();
        process->waitForFinished(StartBoundMs);
    }
    processes.clear();
    tray.reset();
}

QProcess *tst_singleinstance::start(quint16 port)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = feeds.proxyEnvironment();
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port ? port : freeUdpPort()));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    if (!process->waitForStarted(StartBoundMs))
        qWarning("cannot start %s", NOLU_EXECUTABLE);
    processes.push_back(std::move(process));
    return processes.back().get();
}

void tst_singleinstance::secondStartHandsOverAndEnds()
{
    QProcess *first = start();
    QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);
    QVERIFY(X11Windows::visibleWindowsTitled(WindowTitle).isEmpty());

    QSignalSpy docked(tray.get(), &SystemTrayHost::iconDocked);
    QProcess *second = start();
    QVERIFY(second->waitForFinished(StartBoundMs));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // The first instance comes to the front; the second never got as far as
    // a window or a tray icon of its own.
    QTRY_COMPARE_WITH_TIMEOUT(ownersOfVisibleWindows(WindowTitle), QList<qint64> { first->processId() },
                              StartBoundMs);
    QCOMPARE(iconCount(), 1);
    QCOMPARE(docked.size(), 0);
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(X11Windows::visibleWindowsTitled(QStringLiteral("Tried to start another Nolu receiver")).isEmpty());
}

void tst_singleinstance::messageFromAnotherVersion()
{
    QProcess *first = start();
    QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);

    LocalSocketInstanceChannel otherVersion(socketPath);
    QVERIFY(otherVersion.deliver(u"open 3.1", 5000));
    const QString dialogTitle = QStringLiteral("Tried to start another Nolu receiver");
    QTRY_COMPARE_WITH_TIMEOUT(X11Windows::visibleWindowsTitled(dialogTitle).size(), 1, StartBoundMs);
    QCOMPARE(ownersOfVisibleWindows(WindowTitle), QList<qint64> { first->processId() });

    // Return picks the default button, "Keep Running".
    QVERIFY(X11Windows::pressReturnIn(X11Windows::visibleWindowsTitled(dialogTitle).first()));
    QTRY_VERIFY_WITH_TIMEOUT(X11Windows::visibleWindowsTitled(dialogTitle).isEmpty(), StartBoundMs);
    QCOMPARE(first->state(), QProcess::Running);
}

void tst_singleinstance::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");      // the start of standard output
    QTest::addColumn<QByteArray>("errorOutput"); // the start of standard error

    QTest::newRow("--help") << QStringList { QStringLiteral("--help") } << 0 << QByteArray("Usage: nolu [options]\n")
                            << QByteArray();
    QTest::newRow("--version") << QStringList { QStringLiteral("--version") } << 0 << QByteArray("nolu 3.2\n")
                               << QByteArray();
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--quit") } << 2 << QByteArray()
                                    << QByteArray("nolu: Unknown option 'quit'.\n");
    QTest::newRow("argument") << QStringList { QStringLiteral("open") } << 2 << QByteArray()
                              << QByteArray("nolu: Unexpected argument 'open'.\n");
}

void tst_singleinstance::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errorOutput);

    QProcess *first = start();
    QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);

    QProcess asking;
    asking.start(QStringLiteral(NOLU_EXECUTABLE), arguments);
    QVERIFY(asking.waitForFinished(StartBoundMs));
    QCOMPARE(asking.exitStatus(), QProcess::NormalExit);
    QCOMPARE(asking.exitCode(), exitCode);
    const QByteArray out = asking.readAllStandardOutput();
    const QByteArray err = asking.readAllStandardError();
    QVERIFY2(out.startsWith(output) && out.isEmpty() == output.isEmpty(), out.constData());
    QVERIFY2(err.startsWith(errorOutput) && err.isEmpty() == errorOutput.isEmpty(), err.constData());

    // The running instance heard nothing: its window stays hidden. A start
    // without arguments, which it does hear, shows that it would have.
    // Heard, either start would show the same window, so no later event can
    // tell them apart: a bounded wait gives a wrong message time to act.
    QTest::qWait(300);
    QVERIFY(X11Windows::visibleWindowsTitled(WindowTitle).isEmpty());
    QProcess *plain = start();
    QVERIFY(plain->waitForFinished(StartBoundMs));
    QTRY_COMPARE_WITH_TIMEOUT(ownersOfVisibleWindows(WindowTitle), QList<qint64> { first->processId() },
                              StartBoundMs);
}

void tst_singleinstance::racingStarts()
{
    for (int round = 0; round < 3; ++round) {
        QProcess *a = start();
        QProcess *b = start();
        // Exactly one of them ends at once, with 0; the other runs on.
        QTRY_VERIFY_WITH_TIMEOUT((a->state() == QProcess::NotRunning) != (b->state() == QProcess::NotRunning),
                                 StartBoundMs);
        QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
        QProcess *running = ended == a ? b : a;
        QCOMPARE(ended->exitStatus(), QProcess::NormalExit);
        QCOMPARE(ended->exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);
        QCOMPARE(running->state(), QProcess::Running);

        running->kill();
        QVERIFY(running->waitForFinished(StartBoundMs));
        QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 0, StartBoundMs);
    }
}

void tst_singleinstance::staleSocket_data()
{
    QTest::addColumn<bool>("killRunningInstance"); // else: a socket file with nobody behind it

    QTest::newRow("instance killed") << true;
    QTest::newRow("socket without listener") << false;
}

void tst_singleinstance::staleSocket()
{
    QFETCH(bool, killRunningInstance);

    if (killRunningInstance) {
        QProcess *crashed = start();
        QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);
        crashed->kill();
        QVERIFY(crashed->waitForFinished(StartBoundMs));
        QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 0, StartBoundMs);
    } else {
        QFile::remove(socketPath);
        QVERIFY(leaveDeadSocket(socketPath));
    }
    QVERIFY(QFileInfo::exists(socketPath));

    // The next start becomes the first instance and takes messages again.
    QProcess *next = start();
    QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);
    QCOMPARE(next->state(), QProcess::Running);
    QProcess *later = start();
    QVERIFY(later->waitForFinished(StartBoundMs));
    QCOMPARE(later->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ownersOfVisibleWindows(WindowTitle), QList<qint64> { next->processId() },
                              StartBoundMs);
}

void tst_singleinstance::hungInstanceDoesNotBlockForever()
{
    QProcess *hung = start();
    QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 1, StartBoundMs);
    QCOMPARE(::kill(pid_t(hung->processId()), SIGSTOP), 0);

    // After the delivery timeout the new start runs on its own.
    QProcess *next = start();
    QTRY_COMPARE_WITH_TIMEOUT(iconCount(), 2, StartBoundMs);
    QCOMPARE(next->state(), QProcess::Running);
}

void tst_singleinstance::bindFailure()
{
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    QProcess *process = start(holder.localPort());

    const QString title = QStringLiteral("Error");
    QTRY_COMPARE_WITH_TIMEOUT(X11Windows::visibleWindowsTitled(title).size(), 1, StartBoundMs);
    QCOMPARE(X11Windows::processOf(X11Windows::visibleWindowsTitled(title).first()), process->processId());
    QVERIFY(X11Windows::pressReturnIn(X11Windows::visibleWindowsTitled(title).first()));
    QVERIFY(process->waitForFinished(StartBoundMs));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_singleinstance)
#include "tst_singleinstance.moc"

// The whole program on the X display: the real receiver started the way a
// user starts it, the real nolu-device as the phones, and the pointer and
// buttons as the X server saw them.

#include "loopback.h"
#include "deviceprogram.h"
#include "systemtrayhost.h"
#include "xserverobserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>
#include <cstdio>

namespace {

// milliseconds: generous bounds for a start and a reply on a loaded
// machine; no speed is measured here
constexpr int StartBoundMs = 20000;
constexpr int ReplyBoundMs = 20000;
// milliseconds a phone listens for a reply that must not come
constexpr int NoReplyWindowMs = 1000;

const QString PairedId = QStringLiteral("paired-phone");
const QString UnpairedId = QStringLiteral("unpaired-phone");
// Paired at start, unpaired by the test while it holds a button down.
const QString HoldingId = QStringLiteral("holding-phone");

const QPoint Start(400, 300);

} // namespace

class tst_receivere2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void movesPointer_data();
    void movesPointer();
    void clicks_data();
    void clicks();
    void heldButtonIsReleasedWhenUnpaired();
    void killedReceiverLeavesNothingHeld();

private:
    void startReceiver();
    bool confirmed(const QString &id);
    QString settingsFile() const
    {
        return QDir(home.path()).filePath(QStringLiteral("config/Qel Software Development GmbH/Nolu.conf"));
    }
    DeviceProgram phone(const QString &id) const
    {
        return DeviceProgram(QStringLiteral(NOLU_DEVICE_BINARY), port, id, QStringLiteral("Phone"));
    }

    XServerObserver observer;
    SystemTrayHost tray;
    QTemporaryDir home;
    QProcess receiver;
    QByteArray receiverLog; // its standard error
    quint16 port = 0;
};

void tst_receivere2e::initTestCase()
{
    connect(&receiver, &QProcess::readyReadStandardError, this, [this] {
        const QByteArray chunk = receiver.readAllStandardError();
        std::fwrite(chunk.constData(), 1, size_t(chunk.size()), stderr);
        receiverLog += chunk;
    });
    if (!observer.isConnected())
        QSKIP("Needs an X display with XInput2.");
    // With a tray to live in, the receiver starts hidden: nothing of it lies
    // under the pointer to take the clicks.
    QVERIFY(tray.isValid());
    QVERIFY(home.isValid());
    // The receiver moves by the raw deltas however eager the user's
    // acceleration is.
    observer.setPointerAcceleration(10, 1, 1);

    // The program's own folders, inside the test's: its settings, and its
    // single-instance socket, which a receiver of the user must not take.
    const QDir folder(home.path());
    for (const char *sub : { "config", "data", "cache", "runtime" })
        QVERIFY(folder.mkpath(QString::fromLatin1(sub)));
    QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        // A later run: no first-run steps, the window stays hidden.
        settings.setValue(QStringLiteral("configured"), true);
        // Nothing of the program leaves loopback.
        settings.setValue(QStringLiteral("autoupdate"), false);
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("pairedDevices/") + PairedId, QStringLiteral("Phone"));
        settings.setValue(QStringLiteral("pairedDevices/") + MarkerPhone::Id, MarkerPhone::Name);
        settings.setValue(QStringLiteral("pairedDevices/") + HoldingId, QStringLiteral("Holder"));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }

    port = freeUdpPort();
    startReceiver();
    QTRY_COMPARE_WITH_TIMEOUT(tray.icons().size(), 1, StartBoundMs);
    QVERIFY2(confirmed(MarkerPhone::Id), "the receiver never confirmed a paired phone");
}

void tst_receivere2e::startReceiver()
{
    const QDir folder(home.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(port));
    receiver.setProcessEnvironment(environment);
    // Its log is read; the test's own output shows it too.
    receiver.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    receiverLog.clear();
    receiver.start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    QVERIFY2(receiver.waitForStarted(StartBoundMs), qPrintable(receiver.errorString()));
}

// Hellos sent before the receiver's thread has bound its socket are lost;
// the phone asks until it is answered.
bool tst_receivere2e::confirmed(const QString &id)
{
    DeviceProgram device = phone(id);
    bool answered = false;
    for (QDeadlineTimer deadline(StartBoundMs); !answered && !deadline.hasExpired();)
        answered = device.run(words("--replies 1 --wait 500 hello")) == 0;
    return answered;
}

void tst_receivere2e::cleanupTestCase()
{
    if (receiver.state() == QProcess::NotRunning)
        return;
    receiver.kill();
    receiver.waitForFinished(StartBoundMs);
}

void tst_receivere2e::movesPointer_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("paired");
    QTest::addColumn<QStringList>("runs"); // the actions of one run of nolu-device each
    QTest::addColumn<QPoint>("moved");

    const QStringList runs { QStringLiteral("move 10 5"), QStringLiteral("move -3 7 move 100 -50"),
                             QStringLiteral("move 1 1"), QStringLiteral("move -1 -1 move 250 0") };
    QTest::newRow("paired device") << PairedId << true << runs << QPoint(357, -38);
    QTest::newRow("unpaired device") << UnpairedId << false << runs << QPoint(0, 0);
}

void tst_receivere2e::movesPointer()
{
    QFETCH(QString, id);
    QFETCH(bool, paired);
    QFETCH(QStringList, runs);
    QFETCH(QPoint, moved);

    observer.warpPointer(Start);
    QCOMPARE(observer.pointer(), Start);

    // A paired device's first datagram is confirmed at once; the receiver
    // then stays silent towards it for 900 ms, so only the first run waits
    // for a reply.
    DeviceProgram device = phone(id);
    const QStringList firstWait { QStringLiteral("--replies"), QStringLiteral("1"), QStringLiteral("--wait"),
                                  QString::number(paired ? ReplyBoundMs : NoReplyWindowMs) };
    QCOMPARE(device.run(firstWait + runs.first().split(QLatin1Char(' '))), paired ? 0 : 1);
    QCOMPARE(device.confirmed(), paired);
    if (!paired)
        QCOMPARE(device.printed(), QStringList());
    for (qsizetype i = 1; i < runs.size(); ++i)
        QCOMPARE(device.run(words("--wait 0") + runs.at(i).split(QLatin1Char(' '))), 0);

    QCOMPARE(phone(MarkerPhone::Id).run(MarkerPhone::moveArguments()), 0);
    QTRY_COMPARE(observer.pointer(), Start + moved + MarkerPhone::Move);
}

void tst_receivere2e::clicks_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QStringList>("seen"); // logical buttons

    QTest::newRow("left") << QStringLiteral("left") << QStringList { QStringLiteral("down 1"), QStringLiteral("up 1") };
    QTest::newRow("right") << QStringLiteral("right") << QStringList { QStringLiteral("down 3"), QStringLiteral("up 3") };
}

void tst_receivere2e::clicks()
{
    QFETCH(QString, button);
    QFETCH(QStringList, seen);

    observer.warpPointer(Start);
    observer.events();

    // The move after the click shows that the click has been handled.
    QCOMPARE(phone(MarkerPhone::Id).run(QStringList { QStringLiteral("--wait"), QStringLiteral("0"),
                                               QStringLiteral("button"), button, QStringLiteral("down"),
                                               QStringLiteral("button"), button, QStringLiteral("up") }
                                 + words("move 0 20")),
             0);
    QTRY_COMPARE(observer.pointer(), Start + MarkerPhone::Move);
    QCOMPARE(observer.events(), seen);
}

// The phone that holds the button can no longer release it once unpaired:
// the receiver does, as soon as the pairing is gone from its settings file,
// here written by another program.
void tst_receivere2e::heldButtonIsReleasedWhenUnpaired()
{
    observer.warpPointer(Start);
    observer.events();
    // No marker here: any paired phone's update would release the button.
    QCOMPARE(phone(HoldingId).run(words("--wait 0 button left down")), 0);
    QStringList pressed;
    QTRY_VERIFY_WITH_TIMEOUT(!(pressed += observer.events()).isEmpty(), ReplyBoundMs);
    QCOMPARE(pressed, QStringList { QStringLiteral("down 1") });

    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        settings.remove(QStringLiteral("pairedDevices/") + HoldingId);
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QStringList seen;
    QTRY_VERIFY_WITH_TIMEOUT((seen += observer.events()).contains(QStringLiteral("up 1")), ReplyBoundMs);
    QCOMPARE(seen, QStringList { QStringLiteral("up 1") });
}

// The X server keeps what an XTest client pressed after the client is gone
// (this test's own connections keep the display from resetting). A receiver
// killed while a phone holds the left button and, in the middle of a window
// switch, Alt and Tab, leaves them down; the next start releases them before
// it answers any phone, and says so in its log.
void tst_receivere2e::killedReceiverLeavesNothingHeld()
{
    const QStringList held { QStringLiteral("press Alt_L"), QStringLiteral("press Tab"), QStringLiteral("down 1") };
    observer.warpPointer(Start);
    observer.events();
    // Alt stays down for 1.5 s of a window switch; on a slow machine the
    // kill may come after that, and the phone tries again.
    bool holding = false;
    for (int attempt = 0; attempt < 3 && !holding; ++attempt) {
        QCOMPARE(phone(MarkerPhone::Id).run(words("--wait 0 button left down gesture SwitchWindowForward")), 0);
        QStringList seen;
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(held.begin(), held.end(),
                                             [&](const QString &event) { return (seen += observer.events()).contains(event); }),
                                 ReplyBoundMs);
        ::kill(pid_t(receiver.processId()), SIGKILL);
        QVERIFY(receiver.waitForFinished(StartBoundMs));
        seen += observer.events();
        holding = !seen.contains(QStringLiteral("release Alt_L"));
        if (!holding) {
            startReceiver();
            QVERIFY(confirmed(MarkerPhone::Id));
        }
    }
    QVERIFY2(holding, "the receiver ended the window switch before it could be killed");
    // Nothing of the dead receiver lets go.
    QTest::qWait(NoReplyWindowMs);
    QCOMPARE(observer.events(), QStringList());

    startReceiver();
    QVERIFY(confirmed(MarkerPhone::Id));
    // Before it answered the phone, the receiver had released all three.
    QStringList released = observer.events();
    std::sort(released.begin(), released.end());
    QCOMPARE(released, (QStringList { QStringLiteral("release Alt_L"), QStringLiteral("release Tab"),
                                      QStringLiteral("up 1") }));
    // The log names them, on a line that comes through the event loop.
    const auto releasedLine = [this] {
        const QByteArray said = receiverLog.mid(receiverLog.indexOf("Released"));
        return said.contains('\n') ? said.left(said.indexOf('\n')) : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!releasedLine().isEmpty(), ReplyBoundMs);
    const QByteArray line = releasedLine();
    for (const char *name : { "Alt_L", "Tab", "button 1" })
        QVERIFY2(line.contains(name), receiverLog.constData());
}

QTEST_GUILESS_MAIN(tst_receivere2e)
#include "tst_receivere2e.moc"

// The remote desktop assistance against the real parts: xrdp, its session
// manager, xorgxrdp and its channel server on loopback, and the RDP client
// xfreerdp under this test's own X display with the test's channel add-in.
// Inside the session run the receiver, the test's text window and a small
// window manager, on a session bus with the accessibility bus.

#include "channelsystem_linux.h"
#include "x11windows.h"
#include "xrdpfolderslock.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// milliseconds. Starts are generous: the session starts Xorg, a bus and
// three programs on a machine shared with other builds. The channel's own
// bounds are the ones the receiver promises.
constexpr int StartTimeout = 60000;
constexpr int LeaveBound = 20000;
constexpr int ReconnectBound = 6000;
constexpr int ReplyTimeout = 5000;
// A slow client: its first answer this late, its answers while connected
// stalled this long.
constexpr int LateAnswerMs = 5000;
constexpr int StallMs = 10000;


const QString ActiveLine = QStringLiteral("Nolu Revo assistive RDP enhancements active");
const QString InactiveLine = QStringLiteral("Nolu Revo assistive RDP enhancements inactive");

QStringList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(StartTimeout) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

class tst_XrdpE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void handshake();
    void clicksAndTyping();
    void stalledAnswersKeepTheClient();
    void clientLeaves();
    void lateFirstAnswerConnects();
    void quickReconnect();
    void reconnectWithAnotherChannelFirst();
    void clientWithoutAddin();
    void failedOpensKeepDescriptorsFlat();
    void channelNotEnabledShowsTheHint();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QString addinLog(const QString &channel) const { return path(QStringLiteral("addin/%1.log").arg(channel)); }
    QStringList receiverLog() const { return linesOf(path(QStringLiteral("session/nolu.log"))); }
    // The messages of a type that the add-in of `channel` received, in order.
    QStringList received(const QString &channel, int type) const;
    bool startClient(const QStringList &channels, bool holdAnswers = false);
    void stopClient();
    bool clientCommand(const QByteArray &line);
    bool clientTypes(uint value);
    // The client's characters reach the text window: it types one and the
    // window's text has it.
    bool typingArrives(uint value, QChar character);
    QPoint sessionToClient(const QPoint &point) const;
    QRect widget(const QString &name) const;
    bool typedText(const QString &text) const;

    XrdpFoldersLock m_foldersLock; // first in, so that it is given up last
    QTemporaryDir m_dir;
    QString m_addinFolder;
    QStringList m_installedAddins;
    bool m_madeAddinFolder = false;
    quint16 m_port = 0;
    bool m_serverUp = false;
    QProcess m_client;
    QElapsedTimer m_clock;
};

void tst_XrdpE2E::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("Needs root: it adds a user and starts xrdp.");
    // Another checkout's run of this test or of the channel test.
    QVERIFY2(m_foldersLock.acquire(300000), "another test holds xrdp's folders");
    for (const char *program : {"xrdp", "xrdp-sesman", "xfreerdp", "openbox", "dbus-run-session"})
        QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()
                     || QFile::exists(QStringLiteral("/usr/sbin/") + QLatin1String(program)),
                 program);
    QVERIFY2(QProcess::execute(QStringLiteral("pgrep"), {QStringLiteral("-x"), QStringLiteral("xrdp")}) != 0,
             "an xrdp of this machine runs already");
    QVERIFY(m_dir.isValid());
    QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                            | QFile::ExeOther);
    QDir dir(m_dir.path());
    for (const char *folder : {"bin", "session", "addin"})
        QVERIFY(dir.mkpath(QLatin1String(folder)));
    // The session's programs run as the session's user; the add-in's FIFOs
    // are written by the test and read by the client.
    QVERIFY(::chmod(qPrintable(path(QStringLiteral("session"))), 01777) == 0);
    QVERIFY(::chmod(qPrintable(path(QStringLiteral("addin"))), 0777) == 0);
    for (const QString &channel : {QStringLiteral("REVERAV"), QStringLiteral("OTHER")})
        QVERIFY(::mkfifo(qPrintable(path(QStringLiteral("addin/%1.cmd").arg(channel))), 0666) == 0);
    for (const QString &binary : {QStringLiteral(NOLU_EXECUTABLE), QStringLiteral(NOLU_TEXTWINDOW)})
        QVERIFY(QFile::copy(binary, path(QStringLiteral("bin/") + QFileInfo(binary).fileName())));

    // FreeRDP loads /vc:NAME from its add-in folder alone; the test's add-in
    // goes there under both names it is used by, and goes again at the end.
    m_addinFolder = QStringLiteral(NOLU_FREERDP_ADDIN_DIR);
    m_madeAddinFolder = !QFileInfo::exists(m_addinFolder);
    QVERIFY(QDir().mkpath(m_addinFolder));
    for (const QString &channel : {QStringLiteral("REVERAV"), QStringLiteral("OTHER")}) {
        const QString target = m_addinFolder + QStringLiteral("/lib%1-client.so").arg(channel);
        QVERIFY2(!QFileInfo::exists(target), qPrintable(target));
        QVERIFY(QFile::copy(QStringLiteral(NOLU_ADDIN), target));
        m_installedAddins << target;
    }

    const QString session = path(QStringLiteral("session"));
    const QString bin = path(QStringLiteral("bin"));
    QFile script(path(QStringLiteral("startwm.sh")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral(
        "#!/bin/sh\n"
        "# The session: its bus, with the accessibility bus on demand, a window\n"
        "# manager, the text window and the receiver.\n"
        "echo \"$DISPLAY\" >%1/display\n"
        "# A later run of the receiver, whose feeds stay on loopback.\n"
        "mkdir -p \"$HOME/.config/Qel Software Development GmbH\"\n"
        "printf '[General]\\nconfigured=true\\nautoupdate=false\\nupdateServer=127.0.0.1\\n' \\\n"
        "    >\"$HOME/.config/Qel Software Development GmbH/Nolu.conf\"\n"
        "export http_proxy=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9\n"
        "export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1\n"
        "exec dbus-run-session -- sh -c '\n"
        "  openbox >%1/openbox.log 2>&1 &\n"
        "  %2/nolu-test-textwindow >%1/textwindow.log 2>&1 &\n"
        "  exec %2/nolu >%1/nolu.log 2>&1'\n")
                     .arg(session, bin).toUtf8());
    script.close();
    QVERIFY(::chmod(qPrintable(script.fileName()), 0755) == 0);

    m_port = freeTcpPort();
    m_serverUp = true;
    QVERIFY(run(QStringLiteral(NOLU_XRDPSERVER),
                {QStringLiteral("up"), m_dir.path(), QString::number(m_port), QStringLiteral("on"),
                 script.fileName()}));
    m_clock.start();
}

void tst_XrdpE2E::cleanupTestCase()
{
    stopClient();
    if (m_serverUp)
        run(QStringLiteral(NOLU_XRDPSERVER), {QStringLiteral("down"), m_dir.path()});
    for (const QString &addin : m_installedAddins)
        QFile::remove(addin);
    if (m_madeAddinFolder)
        QDir().rmdir(m_addinFolder);
}

QStringList tst_XrdpE2E::received(const QString &channel, int type) const
{
    QStringList messages;
    const QString marker = QStringLiteral(" recv %1 ").arg(type);
    for (const QString &line : linesOf(addinLog(channel))) {
        const int at = line.indexOf(marker);
        if (at > 0)
            messages << line.mid(at + marker.size());
    }
    return messages;
}

bool tst_XrdpE2E::startClient(const QStringList &channels, bool holdAnswers)
{
    stopClient();
    for (const QString &channel : {QStringLiteral("REVERAV"), QStringLiteral("OTHER")})
        QFile::remove(addinLog(channel));
    QStringList arguments{QStringLiteral("/v:127.0.0.1:%1").arg(m_port),
                          QStringLiteral("/u:") + QString::fromUtf8(linesOf(path(QStringLiteral("user"))).value(0).toUtf8()),
                          QStringLiteral("/p:") + linesOf(path(QStringLiteral("password"))).value(0),
                          QStringLiteral("/cert:ignore"), QStringLiteral("/w:1024"), QStringLiteral("/h:768"),
                          QStringLiteral("/t:nolu-e2e"), QStringLiteral("-clipboard")};
    for (const QString &channel : channels)
        arguments << QStringLiteral("/vc:") + channel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOLU_ADDIN_DIR"), path(QStringLiteral("addin")));
    if (holdAnswers)
        environment.insert(QStringLiteral("NOLU_ADDIN_HOLD"), QStringLiteral("1"));
    else
        environment.remove(QStringLiteral("NOLU_ADDIN_HOLD"));
    m_client.setProcessEnvironment(environment);
    m_client.setStandardOutputFile(path(QStringLiteral("client.log")), QIODevice::Append);
    m_client.setStandardErrorFile(path(QStringLiteral("client.log")), QIODevice::Append);
    m_client.start(QStringLiteral("xfreerdp"), arguments);
    return m_client.waitForStarted(StartTimeout);
}

void tst_XrdpE2E::stopClient()
{
    if (m_client.state() == QProcess::NotRunning)
        return;
    m_client.terminate();
    if (!m_client.waitForFinished(ReplyTimeout)) {
        m_client.kill();
        m_client.waitForFinished(ReplyTimeout);
    }
}

bool tst_XrdpE2E::clientCommand(const QByteArray &line)
{
    const int fifo = ::open(qPrintable(path(QStringLiteral("addin/REVERAV.cmd"))), O_WRONLY | O_NONBLOCK);
    if (fifo < 0)
        return false;
    const QByteArray text = line + '\n';
    const bool written = ::write(fifo, text.constData(), size_t(text.size())) == text.size();
    ::close(fifo);
    return written;
}

bool tst_XrdpE2E::clientTypes(uint value)
{
    return clientCommand(QByteArray("char ") + QByteArray::number(value, 16));
}

bool tst_XrdpE2E::typingArrives(uint value, QChar character)
{
    // What the field held before depends on where a click put the caret;
    // the character itself must arrive.
    const QRegularExpression typed(QStringLiteral("^text .*") + QRegularExpression::escape(QString(character)));
    auto count = [&] { return linesOf(path(QStringLiteral("session/textwindow.log"))).filter(typed).size(); };
    const int before = count();
    return clientTypes(value) && QTest::qWaitFor([&] { return count() > before; }, ReplyTimeout);
}

// The client's window shows the session's screen from its top left corner.
QPoint tst_XrdpE2E::sessionToClient(const QPoint &point) const
{
    const QList<unsigned long> windows = X11Windows::visibleWindowsTitled(QStringLiteral("nolu-e2e"));
    if (windows.isEmpty())
        return point;
    Display *display = XOpenDisplay(nullptr);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, windows.first(), DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return point + QPoint(x, y);
}

// "<name> <x> <y> <width> <height>" lines of the text window.
QRect tst_XrdpE2E::widget(const QString &name) const
{
    for (const QString &line : linesOf(path(QStringLiteral("session/textwindow.log")))) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() == 5 && fields.at(0) == name)
            return QRect(fields.at(1).toInt(), fields.at(2).toInt(), fields.at(3).toInt(), fields.at(4).toInt());
    }
    return QRect();
}

bool tst_XrdpE2E::typedText(const QString &text) const
{
    return linesOf(path(QStringLiteral("session/textwindow.log"))).contains(QStringLiteral("text ") + text);
}

void tst_XrdpE2E::handshake()
{
    QVERIFY(startClient({QStringLiteral("REVERAV")}));
    QTRY_VERIFY_WITH_TIMEOUT(linesOf(path(QStringLiteral("session/textwindow.log"))).contains(QStringLiteral("ready")),
                             StartTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(receiverLog().contains(ActiveLine), StartTimeout);
    QVERIFY(received(QStringLiteral("REVERAV"), 1).contains(QStringLiteral("2f000000")));
    // The session's display, read from the session itself.
    const QString display = linesOf(path(QStringLiteral("session/display"))).value(0);
    QVERIFY2(display.startsWith(QLatin1Char(':')), qPrintable(display));
    qInfo("session display %s", qPrintable(display));
}

void tst_XrdpE2E::clicksAndTyping()
{
    const QRect line = widget(QStringLiteral("line"));
    QVERIFY(line.isValid());
    const QPoint endOfLine(line.right() - 4, line.center().y());
    bool told = false;
    for (QDeadlineTimer deadline(StartTimeout); !told && !deadline.hasExpired();) {
        X11Windows::clickAt(sessionToClient(endOfLine));
        told = QTest::qWaitFor([&] { return received(QStringLiteral("REVERAV"), 3).contains(QStringLiteral("01000000")); }, 1000);
    }
    if (!told) {
        QDir().mkpath(QStringLiteral(NOLU_SCREENSHOT_DIR));
        QGuiApplication::primaryScreen()->grabWindow(0).save(
            QStringLiteral(NOLU_SCREENSHOT_DIR "/xrdp-client-click.png"));
    }
    QVERIFY2(told, "the client never heard of the text field");
    QVERIFY(!received(QStringLiteral("REVERAV"), 4).isEmpty());

    const int before = received(QStringLiteral("REVERAV"), 3).size();
    X11Windows::clickAt(sessionToClient(widget(QStringLiteral("button")).center()));
    QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 3).size() > before, ReplyTimeout);
    QCOMPARE(received(QStringLiteral("REVERAV"), 3).constLast(), QStringLiteral("00000000"));

    X11Windows::clickAt(sessionToClient(endOfLine));
    QTRY_COMPARE_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 3).constLast(), QStringLiteral("01000000"), ReplyTimeout);
    // Characters, one beyond the basic plane, and a key by scan code; each
    // press is followed by a caret report.
    const QString start = QStringLiteral("hello");
    struct Stroke { uint value; QString text; };
    const QList<Stroke> strokes{{0x78, start + QStringLiteral("x")},
                                {0x1F600, start + QStringLiteral("x\U0001F600")},
                                {0x8000001E, start + QStringLiteral("x\U0001F600a")},
                                {0x8000009E, QString()}};
    for (const Stroke &stroke : strokes) {
        const int reports = received(QStringLiteral("REVERAV"), 4).size();
        QVERIFY(clientTypes(stroke.value));
        if (stroke.text.isEmpty())
            continue;
        QTRY_VERIFY2_WITH_TIMEOUT(typedText(stroke.text), qPrintable(stroke.text), ReplyTimeout);
        QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 4).size() > reports, ReplyTimeout);
    }
}

// A client on a congested link: its answers stop for 10 s while it is
// connected. The receiver keeps it: the channel is never closed, and its
// characters still arrive.
void tst_XrdpE2E::stalledAnswersKeepTheClient()
{
    const int inactives = receiverLog().count(InactiveLine);
    const int announces = received(QStringLiteral("REVERAV"), 1).size();
    QVERIFY(clientCommand("hold"));
    // Keep-alives go out and stay unanswered meanwhile.
    QTest::qWait(StallMs);
    QVERIFY(received(QStringLiteral("REVERAV"), 1).size() >= announces + 2);
    QVERIFY(clientCommand("release"));
    QVERIFY(typingArrives(0x71, QLatin1Char('q')));
    QCOMPARE(receiverLog().count(InactiveLine), inactives);
    QVERIFY(!received(QStringLiteral("REVERAV"), 1).contains(QStringLiteral("00000000")));
}

void tst_XrdpE2E::clientLeaves()
{
    const int actives = receiverLog().count(ActiveLine);
    const int inactives = receiverLog().count(InactiveLine);
    QElapsedTimer left;
    stopClient();
    left.start();
    QTRY_VERIFY_WITH_TIMEOUT(receiverLog().count(InactiveLine) > inactives, LeaveBound);
    qInfo("inactive %lld ms after the client left", left.elapsed());
    QCOMPARE(receiverLog().count(ActiveLine), actives);
}

// A client whose add-in answers its first Announce only 5 s late: the
// receiver waits, announcing again, and takes it when it answers.
void tst_XrdpE2E::lateFirstAnswerConnects()
{
    const int actives = receiverLog().count(ActiveLine);
    QVERIFY(startClient({QStringLiteral("REVERAV")}, true));
    QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 1).contains(QStringLiteral("2f000000")),
                             StartTimeout);
    QTest::qWait(LateAnswerMs);
    QCOMPARE(receiverLog().count(ActiveLine), actives);
    QVERIFY(clientCommand("release"));
    QTRY_VERIFY_WITH_TIMEOUT(receiverLog().count(ActiveLine) > actives, ReplyTimeout);
    // The channel was never closed on the client.
    QVERIFY(!received(QStringLiteral("REVERAV"), 1).contains(QStringLiteral("00000000")));
    // The text field still has the focus of the earlier clicks.
    QVERIFY(typingArrives(0x77, QLatin1Char('w')));
}

void tst_XrdpE2E::quickReconnect()
{
    QVERIFY(startClient({QStringLiteral("REVERAV")}));
    QTRY_VERIFY_WITH_TIMEOUT(!received(QStringLiteral("REVERAV"), 1).isEmpty(), StartTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(receiverLog().constLast() == ActiveLine, StartTimeout);
    // Gone and back before the receiver writes anything of its own.
    QElapsedTimer back;
    QVERIFY(startClient({QStringLiteral("REVERAV")}));
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(linesOf(addinLog(QStringLiteral("REVERAV"))).filter(QStringLiteral(" open")).size() == 1,
                             StartTimeout);
    const qint64 connected = back.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 1).contains(QStringLiteral("2f000000")),
                             ReconnectBound);
    qInfo("Announce %lld ms after the client's channel opened", back.elapsed() - connected);
    QTRY_VERIFY_WITH_TIMEOUT(receiverLog().constLast() == ActiveLine, ReconnectBound);
}

void tst_XrdpE2E::reconnectWithAnotherChannelFirst()
{
    QVERIFY(startClient({QStringLiteral("OTHER"), QStringLiteral("REVERAV")}));
    QTRY_VERIFY_WITH_TIMEOUT(linesOf(addinLog(QStringLiteral("REVERAV"))).filter(QStringLiteral(" open")).size() == 1,
                             StartTimeout);
    QElapsedTimer opened;
    opened.start();
    QTRY_VERIFY_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 1).contains(QStringLiteral("2f000000")),
                             ReconnectBound + ReconnectBound);
    qInfo("REVERAV announced %lld ms after its channel opened", opened.elapsed());
    // Typed on REVERAV arrives.
    const QRect line = widget(QStringLiteral("line"));
    X11Windows::clickAt(sessionToClient(QPoint(line.right() - 4, line.center().y())));
    QTRY_COMPARE_WITH_TIMEOUT(received(QStringLiteral("REVERAV"), 3).value(0), QStringLiteral("01000000"), ReplyTimeout);
    QVERIFY2(typingArrives(0x79, QLatin1Char('y')),
             qPrintable(linesOf(path(QStringLiteral("session/textwindow.log"))).filter(QStringLiteral("text ")).join(QLatin1Char('|'))));
    // The other channel heard Announces at most, and only for a while.
    for (int type : {3, 4, 6})
        QVERIFY2(received(QStringLiteral("OTHER"), type).isEmpty(), qPrintable(QString::number(type)));
}

void tst_XrdpE2E::clientWithoutAddin()
{
    QVERIFY(startClient({}));
    QTRY_COMPARE_WITH_TIMEOUT(receiverLog().constLast(), InactiveLine, LeaveBound);
    // The receiver's tries meet a client that offers no channel; a try that
    // fails leaves no trace to wait for, so several tries' time passes.
    QTest::qWait(3000);
    QCOMPARE(receiverLog().constLast(), InactiveLine);
    QVERIFY(!linesOf(path(QStringLiteral("client.log"))).isEmpty());
    stopClient();
}

// The channel library's failed opens, against the session's real channel
// server, which refuses a channel its client did not offer.
void tst_XrdpE2E::failedOpensKeepDescriptorsFlat()
{
    const QByteArray display = linesOf(path(QStringLiteral("session/display"))).value(0).toUtf8();
    const QByteArray ownDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", display);
    XrdpChannelSystem system;
    QVERIFY(system.hasLibrary());
    const int before = openDescriptors();
    int opened = 0;
    for (int i = 0; i < 1000; ++i) {
        if (const Rdp::ChannelHandle handle = system.open("NOLUNONE")) {
            ++opened;
            system.close(handle);
        }
    }
    const int after = openDescriptors();
    qputenv("DISPLAY", ownDisplay);
    qInfo("descriptors before %d, after 1000 failed opens %d", before, after);
    QCOMPARE(opened, 0);
    QCOMPARE(after, before);
}

void tst_XrdpE2E::channelNotEnabledShowsTheHint()
{
    QVERIFY(run(QStringLiteral(NOLU_XRDPSERVER),
                {QStringLiteral("xrdp"), m_dir.path(), QString::number(m_port), QStringLiteral("off")}));
    const int hints = receiverLog().filter(QStringLiteral("REVERAV=true")).size();
    QTRY_VERIFY_WITH_TIMEOUT(startClient({QStringLiteral("REVERAV")}), StartTimeout);
    QTRY_VERIFY_WITH_TIMEOUT(receiverLog().filter(QStringLiteral("REVERAV=true")).size() > hints, StartTimeout);
    QVERIFY(received(QStringLiteral("REVERAV"), 1).isEmpty());
    QVERIFY(receiverLog().filter(QStringLiteral("[Channels]")).size() > 0);
    stopClient();
}

QTEST_MAIN(tst_XrdpE2E)
#include "tst_xrdpe2e.moc"

#include "portowner_linux.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

namespace {

const QString Holder = QStringLiteral(NOLU_UDPPORTHOLDER);

// A helper process holding a UDP port on loopback; ended by its id.
class PortHolder
{
public:
    explicit PortHolder(const QString &family, const QStringList &prefix = {})
    {
        QStringList arguments = prefix;
        arguments << Holder << QStringLiteral("hold") << family;
        const QString program = arguments.takeFirst();
        process.start(program, arguments);
    }
    ~PortHolder()
    {
        process.closeWriteChannel(); // the helper ends when its input closes
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // The port, once the helper bound it; 0 if it did not.
    quint16 port()
    {
        if (!process.waitForStarted(5000))
            return 0;
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(5000))
                return 0;
        }
        return quint16(process.readLine().trimmed().toUInt());
    }
    qint64 processId() const { return process.processId(); }

    QProcess process;
};

} // namespace

class tst_portowner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void shownName_data();
    void shownName();
    void socketInodes_data();
    void socketInodes();
    void heldByAChildProcess_data();
    void heldByAChildProcess();
    void freePortHasNoOwner();
    void anotherUsersProgramStaysUnnamed();
};

void tst_portowner::shownName_data()
{
    QTest::addColumn<QString>("systemName");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("nolu") << QStringLiteral("nolu");
    QTest::newRow("markup stays text") << QStringLiteral("<b>x</b>") << QStringLiteral("<b>x</b>");
    QTest::newRow("controls dropped") << QStringLiteral("a\nb\tc\x1b[31m") << QStringLiteral("abc[31m");
    QTest::newRow("direction override dropped")
        << QStringLiteral("evil\u202Eexe.txt") << QStringLiteral("evilexe.txt");
    QTest::newRow("outside the BMP kept whole") << QStringLiteral("p\U0001F600") << QStringLiteral("p\U0001F600");
    QTest::newRow("64 kept") << QString(64, QLatin1Char('x')) << QString(64, QLatin1Char('x'));
    QTest::newRow("65 cut") << QString(65, QLatin1Char('x')) << QString(64, QLatin1Char('x')) + QChar(0x2026);
    QTest::newRow("empty") << QString() << QString();
}

void tst_portowner::shownName()
{
    QFETCH(QString, systemName);
    QFETCH(QString, shown);
    QCOMPARE(PortOwner::shownName(systemName), shown);
}

void tst_portowner::socketInodes_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<int>("port");
    QTest::addColumn<QList<quint64>>("inodes");

    const QByteArray heading4 = "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                "timeout inode ref pointer drops            \n";
    const QByteArray heading6 = "  sl  local_address                         remote_address                        st "
                                "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n";
    const QByteArray any = " 1416: 00000000:30A7 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 "
                           "939037 2 000000001e870c62 0        \n";
    const QByteArray loopback = " 5323: 0100007F:30A7 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        "
                                "0 914970 2 0000000089135675 0        \n";
    const QByteArray otherPort = " 5324: 0100007F:952B 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
                                 "0 914971 2 0000000089135675 0        \n";
    const QByteArray connected = "   12: 0100007F:30A7 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        "
                                 "0 4711 2 0000000089135675 0\n";
    const QByteArray ipv6 = " 2931: 00000000000000000000000001000000:30A7 00000000000000000000000000000000:0000 07 "
                            "00000000:00000000 00:00000000 00000000     0        0 5150 2 0000000000000000 0\n";
    const QByteArray noInode = " 5325: 0100007F:30A7 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
                               "0 0 2 0000000089135675 0        \n";
    const QByteArray truncated = " 5326: 0100007F:30A7 00000000:0000 07 00000000:00000000 00:00000000\n";

    QTest::newRow("empty table") << QByteArray() << 12455 << QList<quint64>();
    QTest::newRow("heading only") << heading4 << 12455 << QList<quint64>();
    QTest::newRow("any address") << heading4 + any << 12455 << QList<quint64> { 939037 };
    QTest::newRow("two addresses, one port") << heading4 + any + otherPort + loopback << 12455
                                             << QList<quint64> { 939037, 914970 };
    QTest::newRow("another port") << heading4 + otherPort << 12455 << QList<quint64>();
    QTest::newRow("the other port asked") << heading4 + any + otherPort << 0x952B << QList<quint64> { 914971 };
    QTest::newRow("connected socket") << heading4 + connected << 12455 << QList<quint64> { 4711 };
    QTest::newRow("IPv6") << heading6 + ipv6 << 12455 << QList<quint64> { 5150 };
    QTest::newRow("no inode left") << heading4 + noInode << 12455 << QList<quint64>();
    QTest::newRow("truncated line") << heading4 + truncated + any << 12455 << QList<quint64> { 939037 };
    QTest::newRow("garbage") << heading4 + QByteArray("x: y:z\n\n  :: : : : : : : : : :\n") + any << 12455
                             << QList<quint64> { 939037 };
}

void tst_portowner::socketInodes()
{
    QFETCH(QByteArray, table);
    QFETCH(int, port);
    QFETCH(QList<quint64>, inodes);
    QCOMPARE(PortOwnerLinux::socketInodes(table, quint16(port)), inodes);
}

void tst_portowner::heldByAChildProcess_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("IPv4") << QStringLiteral("4");
    QTest::newRow("IPv6") << QStringLiteral("6");
}

// A real socket, held by a real process of the same user.
void tst_portowner::heldByAChildProcess()
{
    QFETCH(QString, family);
    PortHolder holder(family);
    const quint16 port = holder.port();
    if (port == 0 && family == QLatin1String("6"))
        QSKIP("No IPv6 loopback here.");
    QVERIFY2(port != 0, qPrintable(QString::fromLocal8Bit(holder.process.readAllStandardError())));

    const std::optional<PortOwner> owner = PortOwnerLinux().udpPortOwner(port);
    QVERIFY(owner);
    QCOMPARE(owner->program, QFileInfo(Holder).fileName());
    QCOMPARE(owner->processId, holder.processId());
}

void tst_portowner::freePortHasNoOwner()
{
    QUdpSocket probe;
    QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
    const quint16 port = probe.localPort();
    probe.close();
    QVERIFY(!PortOwnerLinux().udpPortOwner(port));
}

// The socket is in the kernel's table, but the fd folder of the process
// holding it is not readable for the asking user: nothing is named.
void tst_portowner::anotherUsersProgramStaysUnnamed()
{
    if (geteuid() != 0)
        QSKIP("Needs root, to ask as another user.");
    PortHolder holder(QStringLiteral("4"));
    const quint16 port = holder.port();
    QVERIFY(port != 0);

    const QStringList asNobody { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                 QStringLiteral("--clear-groups"), Holder, QStringLiteral("ask"),
                                 QString::number(port) };
    QProcess ask;
    ask.start(QStringLiteral("setpriv"), asNobody);
    QVERIFY(ask.waitForFinished(10000));
    QCOMPARE(ask.exitCode(), 0);
    QCOMPARE(ask.readAllStandardOutput(), QByteArray("unknown\n"));

    // The same question as root names it: the answer above is not a lookup
    // that fails for everyone.
    QProcess askAsRoot;
    askAsRoot.start(Holder, { QStringLiteral("ask"), QString::number(port) });
    QVERIFY(askAsRoot.waitForFinished(10000));
    QCOMPARE(askAsRoot.readAllStandardOutput(),
             QFileInfo(Holder).fileName().toUtf8() + ' ' + QByteArray::number(holder.processId()) + '\n');
}

QTEST_GUILESS_MAIN(tst_portowner)
#include "tst_portowner.moc"

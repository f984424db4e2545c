#include "endprocess.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <unistd.h>

namespace {

const QString Firewalld = QStringLiteral("org.fedoraproject.FirewallD1");
const QString FirewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString ZoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");
const QString Polkit = QStringLiteral("org.freedesktop.PolicyKit1");
const QString FirewalldProgram = QStringLiteral("/usr/sbin/firewalld");
const QString PolkitProgram = QStringLiteral("/usr/lib/polkit-1/polkitd");
// Debian's two choices of firewalld's polkit policy, and where the chosen
// one is read: the "server" one (the default) lets only administrators read
// the rules, the "desktop" one lets every user.
const QString PolicyFolder = QStringLiteral("/usr/share/polkit-1/actions/");
const QString ChosenPolicy = PolicyFolder + QStringLiteral("org.fedoraproject.FirewallD1.policy");
const QString ServerPolicy = PolicyFolder + QStringLiteral("org.fedoraproject.FirewallD1.server.policy.choice");
const QString DesktopPolicy = PolicyFolder + QStringLiteral("org.fedoraproject.FirewallD1.desktop.policy.choice");

// milliseconds; firewalld is a Python program that sets up nftables first,
// seconds on a loaded machine
constexpr int StartBoundMs = 60000;
constexpr int CallBoundMs = 30000;

// A change of firewalld's runtime set-up, as root on the private bus.
struct FirewalldCall
{
    QString interface;
    QString method;
    QVariantList arguments;
};

FirewalldCall zoneCall(const char *method, QVariantList arguments)
{
    return { ZoneInterface, QString::fromLatin1(method), std::move(arguments) };
}

// firewalld takes its rules down before it ends.
void end(QProcess &process)
{
    endProcess(process, 10000);
}

// Arguments that start program so that it is ended with the test even when
// the test is killed (a time-out): setpriv's parent-death signal, kept
// across its exec. polkitd drops it with its user change, but ends when
// its bus does.
QStringList endingWithTest(const QString &program, const QStringList &arguments)
{
    return QStringList { QStringLiteral("--pdeathsig"), QStringLiteral("TERM"), program } + arguments;
}

} // namespace

Q_DECLARE_METATYPE(QList<FirewalldCall>)

// The checklist's firewalld probe against the real firewalld, asked as an
// ordinary user (nobody) as the receiver asks, with polkit deciding what
// that user may read. Everything runs on a private system bus; firewalld in
// network and mount namespaces of its own, so the host's firewall, network
// and firewalld set-up stay untouched; polkitd in a mount namespace of its
// own, where the chosen policy is put in place.
class tst_firewalld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rulesReadable_data();
    void rulesReadable();
    void rulesForAdministratorsOnly();
    void cleanupTestCase();

private:
    QDBusMessage call(const FirewalldCall &change);
    void startPolkit(const QString &policy);
    // firewalld's runtime set-up as its configuration has it.
    void reset();
    QString probeAsNobody();
    QProcessEnvironment busEnvironment() const;

    QTemporaryDir folder;
    QString busAddress;
    QProcess bus;
    QProcess firewalld;
    QProcess polkit;
    QString polkitPolicy;
    std::optional<QDBusConnection> connection;
};

void tst_firewalld::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("Needs root: firewalld and polkitd run in namespaces of their own.");
    for (const QString &needed : { FirewalldProgram, PolkitProgram, ServerPolicy, DesktopPolicy }) {
        if (!QFile::exists(needed))
            QSKIP(qPrintable(QStringLiteral("%1 is not installed.").arg(needed)));
    }
    QProcess namespaces;
    namespaces.start(QStringLiteral("unshare"), { QStringLiteral("--net"), QStringLiteral("--mount"),
                                                  QStringLiteral("true") });
    if (!namespaces.waitForFinished(10000) || namespaces.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("No network and mount namespaces here: %1")
                             .arg(QString::fromLocal8Bit(namespaces.readAllStandardError()).trimmed())));
    QVERIFY(folder.isValid());
    // polkitd and the probe run as other users and reach the bus's socket here.
    QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                     | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                                     | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                     | QFileDevice::ExeGroup));

    // firewalld's own configuration folder: defaults from /usr/lib/firewalld,
    // the service the package installs, the default zone "public".
    const QString etc = folder.filePath(QStringLiteral("etc"));
    QVERIFY(QDir().mkpath(etc + QStringLiteral("/services")));
    QVERIFY(QFile::copy(QStringLiteral(NOLU_FIREWALLD_SERVICE), etc + QStringLiteral("/services/nolu.xml")));
    QFile conf(etc + QStringLiteral("/firewalld.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("DefaultZone=public\nFirewallBackend=nftables\n");
    conf.close();

    busAddress = QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("system_bus_socket"));
    QFile busTemplate(QStringLiteral(NOLU_SYSTEMBUS_CONF));
    QVERIFY(busTemplate.open(QIODevice::ReadOnly));
    QFile busConf(folder.filePath(QStringLiteral("systembus.conf")));
    QVERIFY(busConf.open(QIODevice::WriteOnly));
    busConf.write(busTemplate.readAll().replace("<listen>LISTEN</listen>", "<listen>" + busAddress.toUtf8() + "</listen>"));
    busConf.close();
    bus.start(QStringLiteral("setpriv"),
              endingWithTest(QStringLiteral("dbus-daemon"),
                             { QStringLiteral("--config-file=") + busConf.fileName(), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1") }));
    QVERIFY(bus.waitForStarted(10000));
    QVERIFY2(bus.waitForReadyRead(10000), bus.readAllStandardError().constData());
    connection = QDBusConnection::connectToBus(busAddress, QStringLiteral("tst_firewalld"));
    QVERIFY2(connection->isConnected(), qPrintable(connection->lastError().message()));

    // Its own network namespace: the rules it sets up at start go to an
    // empty network that ends with it. Its own mount namespace: its
    // configuration folder and /run are private.
    firewalld.setProcessEnvironment(busEnvironment());
    firewalld.setProcessChannelMode(QProcess::MergedChannels);
    firewalld.start(QStringLiteral("setpriv"),
                    endingWithTest(QStringLiteral("unshare"), { QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                      QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("mount --bind \"$1\" /etc/firewalld && mount -t tmpfs tmpfs /run && exec \"$2\" "
                                     "--nofork --nopid --log-target console"),
                      QStringLiteral("sh"), etc, FirewalldProgram }));
    QVERIFY(firewalld.waitForStarted(10000));
    startPolkit(DesktopPolicy);

    QDeadlineTimer deadline(StartBoundMs);
    bool ready = false;
    while (!ready && !deadline.hasExpired() && firewalld.state() == QProcess::Running) {
        ready = call({ Firewalld, QStringLiteral("getDefaultZone"), {} }).type() == QDBusMessage::ReplyMessage;
        if (!ready)
            QTest::qWait(200);
    }
    QVERIFY2(ready, firewalld.readAll().constData());
}

void tst_firewalld::cleanupTestCase()
{
    connection.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("tst_firewalld"));
    end(firewalld);
    end(polkit);
    end(bus);
}

QProcessEnvironment tst_firewalld::busEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
    // firewalld is Debian's Python program: no other Python's settings.
    environment.remove(QStringLiteral("PYTHONPATH"));
    environment.remove(QStringLiteral("PYTHONHOME"));
    return environment;
}

QDBusMessage tst_firewalld::call(const FirewalldCall &change)
{
    QDBusMessage message = QDBusMessage::createMethodCall(Firewalld, FirewalldPath, change.interface, change.method);
    message.setArguments(change.arguments);
    return connection->call(message, QDBus::Block, CallBoundMs);
}

void tst_firewalld::startPolkit(const QString &policy)
{
    if (polkitPolicy == policy)
        return;
    end(polkit);
    QTRY_VERIFY_WITH_TIMEOUT(!connection->interface()->isServiceRegistered(Polkit), 10000);
    // The chosen policy in place of the system's choice, and no local rules,
    // in this polkitd's mount namespace only.
    polkit.setProcessEnvironment(busEnvironment());
    polkit.setProcessChannelMode(QProcess::MergedChannels);
    polkit.start(QStringLiteral("setpriv"),
                 endingWithTest(QStringLiteral("unshare"), { QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                   QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount --bind \"$1\" \"$2\" && { [ ! -d /etc/polkit-1/rules.d ] || mount -t tmpfs "
                                  "tmpfs /etc/polkit-1/rules.d; } && exec \"$3\" --no-debug"),
                   QStringLiteral("sh"), policy, ChosenPolicy, PolkitProgram }));
    QVERIFY(polkit.waitForStarted(10000));
    QDBusReply<bool> registered;
    QDeadlineTimer deadline(StartBoundMs);
    do {
        QTest::qWait(100);
        registered = connection->interface()->isServiceRegistered(Polkit);
    } while (!(registered.isValid() && registered.value()) && !deadline.hasExpired()
             && polkit.state() == QProcess::Running);
    QVERIFY2(registered.isValid() && registered.value(),
             qPrintable(registered.error().message() + QStringLiteral(" exit %1: ").arg(polkit.exitCode())
                                + QString::fromLocal8Bit(polkit.readAll())));
    polkitPolicy = policy;
}

void tst_firewalld::reset()
{
    QCOMPARE(call({ Firewalld, QStringLiteral("reload"), {} }).type(), QDBusMessage::ReplyMessage);
    const QDBusMessage zone = call({ Firewalld, QStringLiteral("getDefaultZone"), {} });
    QCOMPARE(zone.type(), QDBusMessage::ReplyMessage);
    // The default zone is configuration, not runtime: reload keeps it.
    if (zone.arguments().value(0).toString() != QLatin1String("public"))
        QCOMPARE(call({ Firewalld, QStringLiteral("setDefaultZone"), { QStringLiteral("public") } }).type(),
                 QDBusMessage::ReplyMessage);
}

QString tst_firewalld::probeAsNobody()
{
    QProcess probe;
    probe.setProcessEnvironment(busEnvironment());
    probe.start(QStringLiteral("setpriv"), { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                             QStringLiteral("--clear-groups"), QStringLiteral(NOLU_FIREWALLPROBE) });
    if (!probe.waitForFinished(CallBoundMs)) {
        end(probe);
        return QStringLiteral("no answer");
    }
    // What the probe logged, for a failure's message.
    const QByteArray logged = probe.readAllStandardError().trimmed();
    if (!logged.isEmpty())
        qInfo("probe: %s", logged.constData());
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

void tst_firewalld::rulesReadable_data()
{
    QTest::addColumn<QList<FirewalldCall>>("changes");
    QTest::addColumn<QString>("found"); // as the probe program prints it

    const QString port = QStringLiteral("12455");
    const QString pub = QStringLiteral("public");
    QTest::newRow("nothing open") << QList<FirewalldCall>() << QStringLiteral("firewalld closed public 1");
    QTest::newRow("port open")
        << QList<FirewalldCall> { zoneCall("addPort", { pub, port, QStringLiteral("udp"), 0 }) }
        << QStringLiteral("firewalld open - 1");
    QTest::newRow("TCP port open only")
        << QList<FirewalldCall> { zoneCall("addPort", { pub, port, QStringLiteral("tcp"), 0 }) }
        << QStringLiteral("firewalld closed public 1");
    QTest::newRow("service open")
        << QList<FirewalldCall> { zoneCall("addService", { pub, QStringLiteral("nolu"), 0 }) }
        << QStringLiteral("firewalld open - 1");
    QTest::newRow("trusted zone accepts everything")
        << QList<FirewalldCall> { { Firewalld, QStringLiteral("setDefaultZone"), { QStringLiteral("trusted") } } }
        << QStringLiteral("firewalld open - 1");
    QTest::newRow("open in the default zone, closed in an active one")
        << QList<FirewalldCall> { zoneCall("addService", { pub, QStringLiteral("nolu"), 0 }),
                                  zoneCall("addSource", { QStringLiteral("home"), QStringLiteral("192.0.2.0/24") }) }
        << QStringLiteral("firewalld closed home 1");
}

void tst_firewalld::rulesReadable()
{
    QFETCH(QList<FirewalldCall>, changes);
    QFETCH(QString, found);
    startPolkit(DesktopPolicy);
    reset();
    for (const FirewalldCall &change : std::as_const(changes)) {
        const QDBusMessage answer = call(change);
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
    }
    QCOMPARE(probeAsNobody(), found);
}

// Debian's default: zones and services are anybody's to ask, the rules an
// administrator's. The probe says firewalld runs and it cannot tell.
void tst_firewalld::rulesForAdministratorsOnly()
{
    startPolkit(ServerPolicy);
    reset();
    QCOMPARE(probeAsNobody(), QStringLiteral("firewalld unknown - 1"));
}

QTEST_GUILESS_MAIN(tst_firewalld)
#include "tst_firewalld.moc"

#include "deadsocket.h"
#include "instancechannel_linux.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <atomic>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Delivers from another thread, as a second process would: the first
// instance's event loop must keep running to take the message.
class Sender : public QThread
{
public:
    Sender(const QString &path, const QString &text, int timeoutMs)
        : path(path), text(text), timeoutMs(timeoutMs) {}

    std::atomic<bool> delivered { false };

protected:
    void run() override
    {
        LocalSocketInstanceChannel channel(path);
        delivered = channel.deliver(text.toStdU16String(), timeoutMs);
    }

private:
    const QString path;
    const QString text;
    const int timeoutMs;
};

QProcessEnvironment environment(const QStringList &assignments)
{
    QProcessEnvironment env;
    for (const QString &assignment : assignments) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        env.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return env;
}

} // namespace

class tst_instancechannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void socketName_data();
    void socketName();
    void desktopSession_data();
    void desktopSession();
    void defaultPathIsInTheRuntimeFolder();

    void firstStartFindsNobody();
    void messages_data();
    void messages();
    void secondListenerCannotTakeOver();
    void deadSocketIsReplaced();
    void oversizedMessageIsDropped();
    void silentInstanceTimesOut();

private:
    QString path() const { return folder->filePath(QStringLiteral("Nolu-receiver-test")); }

    std::unique_ptr<QTemporaryDir> folder;
};

void tst_instancechannel::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
}

void tst_instancechannel::socketName_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("name");

    QTest::newRow("X display") << "Nolu-receiver" << "anna" << ":0" << "Nolu-receiver-anna-%3A0";
    QTest::newRow("another display") << "Nolu-receiver" << "anna" << ":1" << "Nolu-receiver-anna-%3A1";
    QTest::newRow("no session") << "Nolu-receiver" << "anna" << "" << "Nolu-receiver-anna";
    QTest::newRow("slash in a name") << "Nolu-receiver" << "a/b" << "host/x:0" << "Nolu-receiver-a%2Fb-host%2Fx%3A0";
    QTest::newRow("non-ASCII user") << "Nolu-receiver" << "jörg" << "wayland-0" << "Nolu-receiver-j%C3%B6rg-wayland-0";
}

void tst_instancechannel::socketName()
{
    QFETCH(QString, id);
    QFETCH(QString, user);
    QFETCH(QString, session);
    QFETCH(QString, name);

    QCOMPARE(LocalSocketInstanceChannel::socketName(id, user, session), name);
}

void tst_instancechannel::desktopSession_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("session");

    const auto list = [](std::initializer_list<const char *> items) {
        QStringList texts;
        for (const char *item : items)
            texts.append(QString::fromUtf8(item));
        return texts;
    };
    QTest::newRow("X display") << list({ "DISPLAY=:0" }) << ":0";
    QTest::newRow("screen number is dropped") << list({ "DISPLAY=:0.0" }) << ":0";
    QTest::newRow("remote display") << list({ "DISPLAY=localhost:10.0" }) << "localhost:10";
    QTest::newRow("X display wins over Wayland") << list({ "DISPLAY=:1", "WAYLAND_DISPLAY=wayland-0" }) << ":1";
    QTest::newRow("Wayland only") << list({ "WAYLAND_DISPLAY=wayland-1", "XDG_SESSION_ID=4" }) << "wayland-1";
    QTest::newRow("login session only") << list({ "XDG_SESSION_ID=4" }) << "4";
    QTest::newRow("nothing") << QStringList() << "";
}

void tst_instancechannel::desktopSession()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, session);

    QCOMPARE(LocalSocketInstanceChannel::desktopSession(environment(variables)), session);
}

void tst_instancechannel::defaultPathIsInTheRuntimeFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        QSKIP("needs the private runtime folder the test runner provides");
    const QFileInfo socket(LocalSocketInstanceChannel::defaultSocketPath(QStringLiteral("Nolu-receiver")));
    QCOMPARE(socket.absolutePath(), QDir(runtime).absolutePath());
    QVERIFY(socket.fileName().startsWith(QStringLiteral("Nolu-receiver-")));
}

void tst_instancechannel::firstStartFindsNobody()
{
    LocalSocketInstanceChannel first(path());
    QVERIFY(!first.deliver(u"open 3.2 ", 5000));
    first.listen([](const std::u16string &) {});
    QVERIFY(QFileInfo::exists(path()));
    // Owner-only: other users can neither connect nor listen in.
    QCOMPARE(QFileInfo(path()).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup
                                                 | QFile::WriteGroup), QFile::Permissions());
}

void tst_instancechannel::messages_data()
{
    QTest::addColumn<QString>("message");

    QTest::newRow("start-up message") << QStringLiteral("open 3.2 ");
    QTest::newRow("empty") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("open 3.2 \u00fc\u20ac\U0001F600");
    QTest::newRow("long") << QString(20000, QLatin1Char('x'));
}

void tst_instancechannel::messages()
{
    QFETCH(QString, message);

    LocalSocketInstanceChannel first(path());
    QVERIFY(!first.deliver(u"open 3.2 ", 5000));
    QStringList received;
    first.listen([&](const std::u16string &text) { received.append(QString::fromStdU16String(text)); });

    Sender second(path(), message, 5000);
    second.start();
    QTRY_VERIFY(second.isFinished());
    QVERIFY(second.delivered);
    QCOMPARE(received, QStringList { message });
}

void tst_instancechannel::secondListenerCannotTakeOver()
{
    LocalSocketInstanceChannel first(path());
    QVERIFY(!first.deliver(u"open 3.2 ", 5000));
    int firstCount = 0;
    first.listen([&](const std::u16string &) { ++firstCount; });

    // A start that gave up on delivering still must not steal the socket.
    LocalSocketInstanceChannel intruder(path());
    intruder.listen([](const std::u16string &) { QFAIL("the intruder must not receive"); });

    Sender third(path(), QStringLiteral("open 3.2 "), 5000);
    third.start();
    QTRY_VERIFY(third.isFinished());
    QVERIFY(third.delivered);
    QCOMPARE(firstCount, 1);
}

void tst_instancechannel::deadSocketIsReplaced()
{
    QVERIFY(leaveDeadSocket(path()));
    LocalSocketInstanceChannel first(path());
    QVERIFY(!first.deliver(u"open 3.2 ", 5000));
    int count = 0;
    first.listen([&](const std::u16string &) { ++count; });

    Sender second(path(), QStringLiteral("open 3.2 "), 5000);
    second.start();
    QTRY_VERIFY(second.isFinished());
    QVERIFY(second.delivered);
    QCOMPARE(count, 1);
}

void tst_instancechannel::oversizedMessageIsDropped()
{
    LocalSocketInstanceChannel first(path());
    QVERIFY(!first.deliver(u"open 3.2 ", 5000));
    int count = 0;
    first.listen([&](const std::u16string &) { ++count; });

    QLocalSocket client;
    client.connectToServer(path());
    QVERIFY(client.waitForConnected(5000));
    QByteArray header(4, '\0');
    qToBigEndian(quint32(LocalSocketInstanceChannel::MaxMessageBytes + 1), header.data());
    client.write(header + QByteArray(64, 'x'));
    QTRY_COMPARE(client.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(count, 0);
}

void tst_instancechannel::silentInstanceTimesOut()
{
    // Holds the lock and accepts connections but never answers, like an
    // instance that hangs.
    QLockFile lock(path() + QStringLiteral(".lock"));
    QVERIFY(lock.tryLock(0));
    QLocalServer silent;
    QVERIFY(silent.listen(path()));

    Sender second(path(), QStringLiteral("open 3.2 "), 300);
    second.start();
    QTRY_VERIFY(second.isFinished());
    QVERIFY(!second.delivered);
}

QTEST_GUILESS_MAIN(tst_instancechannel)
#include "tst_instancechannel.moc"

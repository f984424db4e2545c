// The listening sockets of a server that tries several paths: each path that
// listened is the one removed at the end, whichever others could not be
// served.
#include "channelserversocket_linux.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

bool isSocket(const QString &path)
{
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

class tst_ChannelServerSocket : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listenersKeepTheirPaths_data();
    void listenersKeepTheirPaths();
};

void tst_ChannelServerSocket::listenersKeepTheirPaths_data()
{
    // One letter a path, in the order they are tried: 's' can be served,
    // 'x' cannot (a folder that is in the way).
    QTest::addColumn<QString>("paths");
    QTest::newRow("first cannot be served") << QStringLiteral("xs");
    QTest::newRow("middle cannot be served") << QStringLiteral("sxs");
    QTest::newRow("last cannot be served") << QStringLiteral("sx");
    QTest::newRow("all served") << QStringLiteral("ss");
    QTest::newRow("none served") << QStringLiteral("xx");
}

void tst_ChannelServerSocket::listenersKeepTheirPaths()
{
    QFETCH(QString, paths);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    QStringList served;
    QStringList blocked;
    ChannelServerSocket::Listeners listeners;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString path = folder.filePath(QStringLiteral("xrdpapi_%1").arg(i));
        if (paths.at(i) == QLatin1Char('x')) {
            // A folder with a file in it is neither removed nor bound over.
            QVERIFY(QDir().mkpath(path));
            QFile inside(path + QStringLiteral("/kept"));
            QVERIFY(inside.open(QIODevice::WriteOnly));
            blocked << path;
        } else {
            served << path;
        }
        QCOMPARE(listeners.listenAt(QFile::encodeName(path).toStdString(), 1), paths.at(i) == QLatin1Char('s'));
    }

    QStringList listening;
    for (const ChannelServerSocket::Listeners::Listener &listener : listeners.all()) {
        QVERIFY(listener.fd >= 0);
        listening << QFile::decodeName(listener.path.c_str());
    }
    QCOMPARE(listening, served);
    QCOMPARE(listeners.empty(), served.isEmpty());
    for (const QString &path : std::as_const(served))
        QVERIFY2(isSocket(path), qPrintable(path));

    listeners.closeAll();
    QVERIFY(listeners.empty());
    for (const QString &path : std::as_const(served))
        QVERIFY2(!QFile::exists(path), qPrintable(path + QStringLiteral(" was left behind")));
    for (const QString &path : std::as_const(blocked))
        QVERIFY2(QFile::exists(path + QStringLiteral("/kept")), qPrintable(path + QStringLiteral(" was removed")));
}

QTEST_GUILESS_MAIN(tst_ChannelServerSocket)
#include "tst_channelserversocket.moc"

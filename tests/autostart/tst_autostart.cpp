#include "autostart_linux.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Executable = QStringLiteral("/opt/nolu/bin/nolu");

QStringList texts(std::initializer_list<const char *> items)
{
    QStringList list;
    for (const char *item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

} // namespace

class tst_autostart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void execValue_data() { programs(); }
    void execValue();
    void roundTrip_data() { programs(); }
    void roundTrip();

    void execArguments_data();
    void execArguments();

    void states_data();
    void states();

    void enableWritesAnEntry();
    void disableRemovesTheEntry();
    void enableWithoutExecutableWritesNothing();
    void folderTurnsReadable();

private:
    QString configHome() const { return home->path(); }
    QString folder() const { return home->filePath(QStringLiteral("autostart")); }
    QString entry() const { return folder() + QStringLiteral("/nolu.desktop"); }
    void write(const QString &path, const QByteArray &content);
    static void programs();

    std::unique_ptr<QTemporaryDir> home;
};

void tst_autostart::init()
{
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
}

void tst_autostart::write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// One table of executable paths, with the Exec value each must be written as.
void tst_autostart::programs()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");

    QTest::newRow("plain") << "/usr/bin/nolu" << "\"/usr/bin/nolu\"";
    QTest::newRow("blanks") << "/opt/My Apps/nolu" << "\"/opt/My Apps/nolu\"";
    QTest::newRow("dollar") << "/opt/a$b/nolu" << "\"/opt/a\\\\$b/nolu\"";
    QTest::newRow("backslash") << "/opt/a\\b/nolu" << "\"/opt/a\\\\\\\\b/nolu\"";
    QTest::newRow("double quotes") << "/opt/say \"hi\"/nolu" << "\"/opt/say \\\\\"hi\\\\\"/nolu\"";
    QTest::newRow("backquotes") << "/opt/a`b`/nolu" << "\"/opt/a\\\\`b\\\\`/nolu\"";
    QTest::newRow("percent") << "/opt/100%/nolu" << "\"/opt/100%%/nolu\"";
    QTest::newRow("line break") << "/opt/new\nline/nolu" << "\"/opt/new\\nline/nolu\"";
    QTest::newRow("tab and single quote") << "/opt/it's\there/nolu" << "\"/opt/it's\\there/nolu\"";
    QTest::newRow("non-ASCII") << "/home/jörg/nolu" << "\"/home/jörg/nolu\"";
}

void tst_autostart::execValue()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);

    QCOMPARE(XdgAutostart::execValue(program), exec);
}

void tst_autostart::roundTrip()
{
    QFETCH(QString, program);

    XdgAutostart autostart(configHome(), program);
    autostart.setEnabled(true);
    QCOMPARE(autostart.state(), Autostart::Registered);
    // Desktops read the entry with the same rules as this validator; an
    // entry it rejects is one they would not start.
    QProcess validator;
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), { entry() });
    QVERIFY2(validator.waitForFinished(30000), "desktop-file-validate is missing (desktop-file-utils)");
    const QByteArray complaints = validator.readAll();
    QVERIFY2(validator.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
    // Another program's registration does not read as this one's.
    QCOMPARE(XdgAutostart(configHome(), program + QStringLiteral("x")).state(), Autostart::NotRegistered);
}

void tst_autostart::execArguments_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("bare path") << "/usr/bin/nolu" << true << texts({ "/usr/bin/nolu" });
    QTest::newRow("arguments and field code") << "/usr/bin/nolu --x %U" << true
                                              << texts({ "/usr/bin/nolu", "--x", "%U" });
    QTest::newRow("quoted with blank") << "\"/opt/My Apps/nolu\" -x" << true << texts({ "/opt/My Apps/nolu", "-x" });
    QTest::newRow("blanks around") << "  /usr/bin/nolu  " << true << texts({ "/usr/bin/nolu" });
    QTest::newRow("escaped quotes inside") << "sh -c \"echo \\\\\"hi\\\\\"\"" << true
                                           << texts({ "sh", "-c", "echo \"hi\"" });
    QTest::newRow("quote inside a word") << "/opt/\"a b\"/nolu" << true << texts({ "/opt/a b/nolu" });
    QTest::newRow("empty quotes") << "nolu \"\"" << true << texts({ "nolu", "" });
    QTest::newRow("unterminated quote") << "\"/opt/nolu" << false << QStringList();
    QTest::newRow("empty") << "" << true << QStringList();
}

void tst_autostart::execArguments()
{
    QFETCH(QString, value);
    QFETCH(bool, valid);
    QFETCH(QStringList, arguments);

    const std::optional<QStringList> parsed = XdgAutostart::execArguments(value);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(*parsed, arguments);
}

void tst_autostart::states_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QByteArray>("content"); // the entry file as found; null: none
    QTest::addColumn<int>("state");

    const QByteArray entryOf = "[Desktop Entry]\nType=Application\nName=Nolu\nExec=";
    QTest::newRow("no folder") << "no folder" << QByteArray() << int(Autostart::NotRegistered);
    QTest::newRow("folder without entry") << "folder" << QByteArray() << int(Autostart::NotRegistered);
    QTest::newRow("this executable") << "entry" << entryOf + "\"/opt/nolu/bin/nolu\"\n" << int(Autostart::Registered);
    QTest::newRow("this executable unquoted") << "entry" << entryOf + "/opt/nolu/bin/nolu\n"
                                              << int(Autostart::Registered);
    QTest::newRow("this executable with arguments") << "entry" << entryOf + "/opt/nolu/bin/nolu --tray\n"
                                                    << int(Autostart::Registered);
    QTest::newRow("comments and blanks")
        << "entry" << QByteArray("# made by hand\n\n[Desktop Entry]\nExec = /opt/nolu/bin/nolu\nType=Application\n")
        << int(Autostart::Registered);
    QTest::newRow("another path") << "entry" << entryOf + "\"/usr/local/bin/nolu\"\n" << int(Autostart::NotRegistered);
    QTest::newRow("not a desktop entry") << "entry" << QByteArray("just some text\n") << int(Autostart::NotRegistered);
    QTest::newRow("other group first") << "entry"
                                       << QByteArray("[Other]\nX=1\n[Desktop Entry]\nType=Application\n"
                                                     "Exec=/opt/nolu/bin/nolu\n")
                                       << int(Autostart::NotRegistered);
    QTest::newRow("not an application") << "entry"
                                        << QByteArray("[Desktop Entry]\nType=Link\nExec=/opt/nolu/bin/nolu\n")
                                        << int(Autostart::NotRegistered);
    QTest::newRow("no Exec") << "entry" << QByteArray("[Desktop Entry]\nType=Application\n")
                             << int(Autostart::NotRegistered);
    QTest::newRow("hidden by the user") << "entry" << entryOf + "/opt/nolu/bin/nolu\nHidden=true\n"
                                        << int(Autostart::NotRegistered);
    QTest::newRow("switched off in GNOME") << "entry" << entryOf + "/opt/nolu/bin/nolu\nX-GNOME-Autostart-enabled=false\n"
                                           << int(Autostart::NotRegistered);
    QTest::newRow("switched on in GNOME") << "entry" << entryOf + "/opt/nolu/bin/nolu\nX-GNOME-Autostart-enabled=true\n"
                                          << int(Autostart::Registered);
    QTest::newRow("broken quoting") << "entry" << entryOf + "\"/opt/nolu/bin/nolu\n" << int(Autostart::NotRegistered);
    QTest::newRow("entry is a folder") << "entry folder" << QByteArray() << int(Autostart::NotRegistered);
    // Running as root makes permission bits no obstacle; a file where the
    // folder belongs cannot be read as a folder by anybody.
    QTest::newRow("folder unreadable") << "file as folder" << QByteArray() << int(Autostart::Unknown);
    QTest::newRow("executable unknown") << "no executable" << entryOf + "/opt/nolu/bin/nolu\n"
                                        << int(Autostart::Unknown);
}

void tst_autostart::states()
{
    QFETCH(QString, situation);
    QFETCH(QByteArray, content);
    QFETCH(int, state);

    if (situation != QLatin1String("no folder"))
        QVERIFY(QDir().mkpath(folder()));
    if (!content.isNull())
        write(entry(), content);
    if (situation == QLatin1String("entry folder"))
        QVERIFY(QDir().mkpath(entry()));
    if (situation == QLatin1String("file as folder")) {
        QVERIFY(QDir(folder()).removeRecursively());
        write(folder(), "not a folder");
    }
    const QString executable = situation == QLatin1String("no executable") ? QString() : Executable;

    XdgAutostart autostart(configHome(), executable);
    QCOMPARE(int(autostart.state()), state);
    // Reading changes nothing.
    if (!content.isNull()) {
        QFile file(entry());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void tst_autostart::enableWritesAnEntry()
{
    XdgAutostart autostart(configHome(), Executable);
    autostart.setEnabled(true);
    QCOMPARE(autostart.entryPath(), entry());
    QFile file(entry());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith("[Desktop Entry]\n"));
    QVERIFY(content.contains("\nType=Application\n"));
    QVERIFY(content.contains("\nName=Nolu\n"));
    QVERIFY(content.contains("\nIcon=app.nolu.Receiver\n"));
    QVERIFY(content.contains("\nExec=\"/opt/nolu/bin/nolu\"\n"));
    // Nothing but the entry is left in the folder (the atomic write's
    // temporary file is gone).
    QCOMPARE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList { QStringLiteral("nolu.desktop") });

    // Overwriting another program's entry makes it this one's.
    write(entry(), "[Desktop Entry]\nType=Application\nExec=/usr/local/bin/nolu\n");
    QCOMPARE(autostart.state(), Autostart::NotRegistered);
    autostart.setEnabled(true);
    QCOMPARE(autostart.state(), Autostart::Registered);
}

void tst_autostart::disableRemovesTheEntry()
{
    XdgAutostart autostart(configHome(), Executable);
    autostart.setEnabled(false); // nothing there: no error, nothing created
    QVERIFY(!QFile::exists(entry()));
    autostart.setEnabled(true);
    QVERIFY(QFile::exists(entry()));
    autostart.setEnabled(false);
    QVERIFY(!QFile::exists(entry()));
    QCOMPARE(autostart.state(), Autostart::NotRegistered);
}

void tst_autostart::enableWithoutExecutableWritesNothing()
{
    XdgAutostart autostart(configHome(), QString());
    autostart.setEnabled(true);
    QVERIFY(!QFile::exists(entry()));
}

void tst_autostart::folderTurnsReadable()
{
    write(folder(), "not a folder");
    XdgAutostart autostart(configHome(), Executable);
    QCOMPARE(autostart.state(), Autostart::Unknown);
    autostart.setEnabled(true); // cannot write there
    QVERIFY(QFile::remove(folder()));
    QCOMPARE(autostart.state(), Autostart::NotRegistered);
    autostart.setEnabled(true);
    QCOMPARE(autostart.state(), Autostart::Registered);
}

QTEST_GUILESS_MAIN(tst_autostart)
#include "tst_autostart.moc"

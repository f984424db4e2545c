#include "loopback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// milliseconds: bounds for packaging and the checkers on a loaded machine;
// no speed is measured here
constexpr int ToolBoundMs = 240000;
constexpr int StartBoundMs = 20000;

const QString AppId = QStringLiteral(NOLU_APP_ID);
const QString DesktopEntry = QStringLiteral("/usr/share/applications/" NOLU_APP_ID ".desktop");
const QString Metainfo = QStringLiteral("/usr/share/metainfo/" NOLU_APP_ID ".metainfo.xml");
// The service file format of firewalld's manual page, written down as a
// schema here because Debian's package ships none.
const QString FirewalldServiceSchema = QStringLiteral(NOLU_FIREWALLD_SCHEMA);

struct ToolResult
{
    bool ran = false;
    int exitCode = -1;
    QString output; // standard output and error together
};

ToolResult runTool(const QString &program, const QStringList &arguments,
                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    ToolResult result;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(ToolBoundMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        result.output = process.errorString();
        return result;
    }
    result.ran = true;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

// The [Desktop Entry] keys of a desktop file, as the simple reader of a
// desktop's start-up list sees them.
QSettings::SettingsMap desktopKeys(const QString &path)
{
    QSettings::SettingsMap keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && !line.startsWith(QLatin1Char('#')))
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

} // namespace

// Installs the build into a temporary root, builds the .deb from it and
// unpacks that, then checks both trees with the tools the desktops and
// Debian check them with.
class tst_package : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void files_data();
    void files();
    void desktopEntryValidates();
    void metainfoValidates();
    void applicationIdAgrees();
    void firewalldServiceMatchesSchema();
    void ufwProfileOpensThePort();
    void lintianFindsNoErrors();
    void dependenciesComeFromTheBinaries();
    void installedProgramAnswersVersion();
    void installedProgramStartsAtLogon();

private:
    QString installed(const QString &path) const { return installRoot.filePath(path.mid(1)); }
    QString unpacked(const QString &path) const { return unpackRoot.filePath(path.mid(1)); }

    QTemporaryDir installRoot;
    QTemporaryDir packageFolder;
    QTemporaryDir unpackRoot;
    QString deb;
};

void tst_package::initTestCase()
{
    QVERIFY(installRoot.isValid() && packageFolder.isValid() && unpackRoot.isValid());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DESTDIR"), installRoot.path());
    const ToolResult install = runTool(QStringLiteral("cmake"),
                                       { QStringLiteral("--install"), QStringLiteral(NOLU_BUILD_DIR),
                                         QStringLiteral("--prefix"), QStringLiteral("/usr") },
                                       environment);
    QVERIFY2(install.ran && install.exitCode == 0, qPrintable(install.output));

    const ToolResult cpack = runTool(QStringLiteral("cpack"),
                                     { QStringLiteral("--config"), QStringLiteral(NOLU_BUILD_DIR "/CPackConfig.cmake"),
                                       QStringLiteral("-B"), packageFolder.path() });
    QVERIFY2(cpack.ran && cpack.exitCode == 0, qPrintable(cpack.output));
    const QStringList debs = QDir(packageFolder.path()).entryList({ QStringLiteral("*.deb") }, QDir::Files);
    QCOMPARE(debs.size(), 1);
    deb = QDir(packageFolder.path()).filePath(debs.first());

    const ToolResult extract = runTool(QStringLiteral("dpkg"), { QStringLiteral("-x"), deb, unpackRoot.path() });
    QVERIFY2(extract.ran && extract.exitCode == 0, qPrintable(extract.output));
}

void tst_package::files_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");

    QTest::newRow("program") << "/usr/bin/nolu" << true;
    QTest::newRow("device tool") << "/usr/bin/nolu-device" << true;
    QTest::newRow("desktop entry") << DesktopEntry << false;
    QTest::newRow("metainfo") << Metainfo << false;
    for (int size : { 16, 32, 48, 256 })
        QTest::addRow("icon %d", size) << QStringLiteral("/usr/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(AppId)
                                       << false;
    QTest::newRow("scalable icon") << QStringLiteral("/usr/share/icons/hicolor/scalable/apps/" NOLU_APP_ID ".svg") << false;
    QTest::newRow("manual") << "/usr/share/man/man1/nolu.1.gz" << false;
    QTest::newRow("device tool manual") << "/usr/share/man/man1/nolu-device.1.gz" << false;
    QTest::newRow("copyright") << "/usr/share/doc/nolu/copyright" << false;
    QTest::newRow("changelog") << "/usr/share/doc/nolu/changelog.gz" << false;
    QTest::newRow("firewalld service") << "/usr/lib/firewalld/services/nolu.xml" << false;
    QTest::newRow("ufw profile") << "/etc/ufw/applications.d/nolu" << false;
}

void tst_package::files()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);

    for (const QString &root : { installed(path), unpacked(path) }) {
        const QFileInfo file(root);
        QVERIFY2(file.isFile(), qPrintable(root));
        QVERIFY(file.size() > 0);
        QCOMPARE(file.isExecutable(), executable);
    }
}

void tst_package::desktopEntryValidates()
{
    for (const QString &entry : { installed(DesktopEntry), unpacked(DesktopEntry) }) {
        const ToolResult result = runTool(QStringLiteral("desktop-file-validate"), { entry });
        QVERIFY2(result.ran, "desktop-file-validate is missing (desktop-file-utils)");
        QVERIFY2(result.exitCode == 0 && result.output.isEmpty(), qPrintable(result.output));
    }
}

void tst_package::metainfoValidates()
{
    // No network: the screenshot is named by its address, not fetched.
    for (const QString &metainfo : { installed(Metainfo), unpacked(Metainfo) }) {
        const ToolResult result = runTool(QStringLiteral("appstreamcli"),
                                          { QStringLiteral("validate"), QStringLiteral("--no-net"),
                                            QStringLiteral("--pedantic"), metainfo });
        QVERIFY2(result.ran, "appstreamcli is missing (appstream)");
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    }
    // The whole tree: the metainfo's desktop entry and icon are found where
    // software centres look for them.
    const ToolResult tree = runTool(QStringLiteral("appstreamcli"),
                                    { QStringLiteral("validate-tree"), QStringLiteral("--no-net"), unpackRoot.path() });
    QVERIFY2(tree.exitCode == 0, qPrintable(tree.output));
}

void tst_package::applicationIdAgrees()
{
    const QSettings::SettingsMap desktop = desktopKeys(unpacked(DesktopEntry));
    QCOMPARE(desktop.value(QStringLiteral("Icon")).toString(), AppId);

    QFile metainfo(unpacked(Metainfo));
    QVERIFY(metainfo.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&metainfo);
    QStringList seen;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name().toString();
        if (name == QLatin1String("id") || name == QLatin1String("launchable") || name == QLatin1String("icon")
            || name == QLatin1String("image"))
            seen.append(name + QLatin1Char('=') + xml.readElementText());
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(seen.contains(QStringLiteral("id=") + AppId));
    QVERIFY(seen.contains(QStringLiteral("launchable=") + AppId + QStringLiteral(".desktop")));
    QVERIFY(seen.contains(QStringLiteral("icon=") + AppId));
    QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](const QString &item) {
        return item.startsWith(QLatin1String("image=https://"));
    }));
}

void tst_package::firewalldServiceMatchesSchema()
{
    const QString service = unpacked(QStringLiteral("/usr/lib/firewalld/services/nolu.xml"));
    const ToolResult result = runTool(QStringLiteral("xmllint"),
                                      { QStringLiteral("--noout"), QStringLiteral("--schema"), FirewalldServiceSchema, service });
    QVERIFY2(result.ran, "xmllint is missing (libxml2-utils)");
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));

    QFile file(service);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QVERIFY(xml.contains("<port protocol=\"udp\" port=\"12455\"/>"));
}

void tst_package::ufwProfileOpensThePort()
{
    // ufw reads its profiles as INI files, one section per application.
    QSettings profile(unpacked(QStringLiteral("/etc/ufw/applications.d/nolu")), QSettings::IniFormat);
    QCOMPARE(profile.status(), QSettings::NoError);
    QCOMPARE(profile.childGroups(), QStringList { QStringLiteral("Nolu") });
    profile.beginGroup(QStringLiteral("Nolu"));
    QCOMPARE(profile.value(QStringLiteral("ports")).toString(), QStringLiteral("12455/udp"));
    QVERIFY(!profile.value(QStringLiteral("title")).toString().isEmpty());
    QVERIFY(!profile.value(QStringLiteral("description")).toString().isEmpty());
}

void tst_package::lintianFindsNoErrors()
{
    const ToolResult result = runTool(QStringLiteral("lintian"), { QStringLiteral("--fail-on"), QStringLiteral("error"), deb });
    QVERIFY2(result.ran, "lintian is missing");
    if (!result.output.isEmpty())
        qInfo("%s", qPrintable(result.output));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QVERIFY2(!result.output.contains(QRegularExpression(QStringLiteral("^E: "), QRegularExpression::MultilineOption)),
             qPrintable(result.output));
    // A warning the package once had: the copyright file held no notice.
    QVERIFY2(!result.output.contains(QLatin1String("copyright-without-copyright-notice")), qPrintable(result.output));
}

void tst_package::dependenciesComeFromTheBinaries()
{
    const ToolResult result = runTool(QStringLiteral("dpkg-deb"), { QStringLiteral("--field"), deb, QStringLiteral("Depends") });
    QCOMPARE(result.exitCode, 0);
    // Libraries the binaries name, with the versions dpkg-shlibdeps read off
    // their symbols, and the Wayland plugin that Qt loads at run time.
    for (const char *library : { "libc6 (>=", "libqt6widgets6 (>=", "libqt6network6 (>=", "libx11-6", "qt6-wayland" })
        QVERIFY2(result.output.contains(QLatin1String(library)), qPrintable(result.output));
}

void tst_package::installedProgramAnswersVersion()
{
    const ToolResult version = runTool(unpacked(QStringLiteral("/usr/bin/nolu")), { QStringLiteral("--version") });
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.output, QStringLiteral("nolu 3.2\n"));
}

void tst_package::installedProgramStartsAtLogon()
{
    // The unpacked program's first run, with a home of its own: it turns
    // start at logon on, and the entry must run this very program under the
    // name and icon of the installed desktop entry.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString config = home.filePath(QStringLiteral("config"));
    {
        // Feeds go to a loopback address where nothing answers.
        QSettings settings(config + QStringLiteral("/Qel Software Development GmbH/Nolu.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("updateServer"), QStringLiteral("127.0.0.1"));
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QDir().mkpath(home.filePath(QStringLiteral("runtime")));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("NOLU_TEST_RECEIVER_PORT"), QString::number(freeUdpPort()));
    environment.remove(QStringLiteral("http_proxy"));
    environment.remove(QStringLiteral("HTTP_PROXY"));

    const QString program = unpacked(QStringLiteral("/usr/bin/nolu"));
    QProcess nolu;
    nolu.setProcessEnvironment(environment);
    nolu.setProcessChannelMode(QProcess::ForwardedChannels);
    nolu.start(program, QStringList());
    QVERIFY(nolu.waitForStarted(StartBoundMs));
    const QString entry = config + QStringLiteral("/autostart/nolu.desktop");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(entry).size() > 0, StartBoundMs);
    nolu.kill();
    nolu.waitForFinished(StartBoundMs);

    const QSettings::SettingsMap autostart = desktopKeys(entry);
    const QSettings::SettingsMap menu = desktopKeys(unpacked(DesktopEntry));
    QCOMPARE(autostart.value(QStringLiteral("Exec")).toString(), QLatin1Char('"') + program + QLatin1Char('"'));
    QCOMPARE(autostart.value(QStringLiteral("Name")), menu.value(QStringLiteral("Name")));
    QCOMPARE(autostart.value(QStringLiteral("Icon")), menu.value(QStringLiteral("Icon")));
    QCOMPARE(autostart.value(QStringLiteral("Comment")), menu.value(QStringLiteral("Comment")));
    const ToolResult validation = runTool(QStringLiteral("desktop-file-validate"), { entry });
    QVERIFY2(validation.exitCode == 0 && validation.output.isEmpty(), qPrintable(validation.output));
}

QTEST_GUILESS_MAIN(tst_package)
#include "tst_package.moc"

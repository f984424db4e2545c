// The set-up scripts against stand-ins for apt, dpkg, systemd and the build
// tools: which package lists each script installs, that no service starts
// while packages install, and that a trial run keeps its settings under
// build/. Nothing here installs, builds or starts anything real.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// milliseconds: a shell script over stand-ins; generous on a loaded machine
constexpr int ScriptBoundMs = 60000;

const QString SourceDir = QStringLiteral(NOLU_SOURCE_DIR);

bool writeProgram(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + text);
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The packages a list names, comments left out.
QStringList packageList(const QString &name)
{
    QStringList packages = fileLines(SourceDir + QStringLiteral("/scripts/") + name);
    packages.removeIf([](const QString &line) { return line.startsWith(QLatin1Char('#')); });
    return packages;
}

QStringList sorted(QStringList list)
{
    list.removeDuplicates();
    list.sort();
    return list;
}

} // namespace

class tst_scripts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void installs_data();
    void installs();
    void administratorsPolicyKept();
    void scriptsInstallTheirLists_data();
    void scriptsInstallTheirLists();
    void trialRunKeepsTheUsersLogon();
    void configuresWithoutBenchmarkLibrary();

private:
    QString path(const QString &relative) const { return QDir(folder->path()).filePath(relative); }
    QString path(const char *relative) const { return path(QString::fromLatin1(relative)); }
    QString log(const char *name) const { return path(QStringLiteral("log/") + QLatin1String(name)); }
    // Runs a script with the stand-ins first on the PATH; its exit code.
    int run(const QString &script, const QStringList &arguments, QString *output = nullptr);
    // A copy of the named top-level script in the temporary tree, beside a
    // stand-in for scripts/ensure-packages.sh that writes down its lists.
    QString copyWithStandIns(const QString &script);

    std::unique_ptr<QTemporaryDir> folder;
};

void tst_scripts::init()
{
    folder = std::make_unique<QTemporaryDir>();
    QVERIFY(folder->isValid());
    QVERIFY(QDir().mkpath(log("")));
    // Nothing is installed yet. apt-get writes down what it installs, and
    // what the system's policy answers to a start of xrdp at that moment.
    QVERIFY(writeProgram(path("bin/dpkg-query"), "exit 1\n"));
    QVERIFY(writeProgram(path("bin/apt-get"),
                         "log=\"" + log("apt").toUtf8() + "\"\n"
                         "case \" $* \" in *\" install \"*)\n"
                         "  for word in \"$@\"; do case \"$word\" in -*|install) ;; *) echo \"$word\" >> \"$log\" ;; esac; done\n"
                         "  policy=\"$NOLU_SYSTEM_ROOT/usr/sbin/policy-rc.d\"\n"
                         "  if [ -x \"$policy\" ]; then \"$policy\" xrdp start; echo $? > \"$log.policy\"; "
                         "else echo none > \"$log.policy\"; fi ;;\n"
                         "esac\n"));
    QVERIFY(writeProgram(path("bin/sudo"), "exec \"$@\"\n"));
    QVERIFY(writeProgram(path("bin/systemctl"), "echo \"$*\" >> \"" + log("systemctl").toUtf8() + "\"\n"));
    for (const char *tool : { "cmake", "ctest", "cpack" })
        QVERIFY(writeProgram(path(QStringLiteral("bin/") + QLatin1String(tool)), "exit 0\n"));
    QVERIFY(QDir().mkpath(path("root/usr/sbin")));
}

int tst_scripts::run(const QString &script, const QStringList &arguments, QString *output)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), path("bin") + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("NOLU_SYSTEM_ROOT"), path("root"));
    environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/bin/sh"), QStringList{ script } + arguments);
    if (!process.waitForFinished(ScriptBoundMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString tst_scripts::copyWithStandIns(const QString &script)
{
    const QString copy = path(QStringLiteral("tree/") + script);
    QDir().mkpath(path("tree/scripts"));
    QFile::copy(SourceDir + QLatin1Char('/') + script, copy);
    writeProgram(path("tree/scripts/ensure-packages.sh"), "echo \"$*\" >> \"" + log("lists").toUtf8() + "\"\n");
    return copy;
}

void tst_scripts::installs_data()
{
    QTest::addColumn<QStringList>("lists");
    QTest::addColumn<QStringList>("files");

    QTest::newRow("build") << QStringList{ QStringLiteral("build") }
                           << QStringList{ QStringLiteral("packages-build.txt") };
    QTest::newRow("build and test") << QStringList{ QStringLiteral("build"), QStringLiteral("test") }
                                    << QStringList{ QStringLiteral("packages-build.txt"),
                                                    QStringLiteral("packages.txt") };
}

void tst_scripts::installs()
{
    QFETCH(QStringList, lists);
    QFETCH(QStringList, files);

    QString output;
    QCOMPARE(run(SourceDir + QStringLiteral("/scripts/ensure-packages.sh"), lists, &output), 0);
    QStringList expected;
    for (const QString &file : files)
        expected << packageList(file);
    QVERIFY(!expected.isEmpty());
    const QStringList installed = fileLines(log("apt"));
    QCOMPARE(sorted(installed), sorted(expected));

    // Building needs no RDP server, no Wine and no test tools.
    const bool testing = lists.contains(QStringLiteral("test"));
    for (const char *testTool : { "xrdp", "firewalld", "wine", "g++-mingw-w64-x86-64", "zenity", "clang", "lintian", "debootstrap" })
        QCOMPARE(installed.contains(QLatin1String(testTool)), testing);

    // While apt ran, no service could start; afterwards the policy is gone.
    QCOMPARE(fileLines(log("apt.policy")), QStringList{ QStringLiteral("101") });
    QVERIFY(!QFile::exists(path("root/usr/sbin/policy-rc.d")));

    // The RDP server and the firewall the tests bring do not start at the
    // next boot either.
    const QStringList systemctl = fileLines(log("systemctl"));
    if (testing)
        QCOMPARE(systemctl, (QStringList{ QStringLiteral("disable xrdp.service xrdp-sesman.service"),
                                          QStringLiteral("disable firewalld.service") }));
    else
        QCOMPARE(systemctl, QStringList());
}

void tst_scripts::administratorsPolicyKept()
{
    const QByteArray policy = "# the administrator's own\nexit 101\n";
    QVERIFY(writeProgram(path("root/usr/sbin/policy-rc.d"), policy));
    QCOMPARE(run(SourceDir + QStringLiteral("/scripts/ensure-packages.sh"), { QStringLiteral("build") }), 0);
    QCOMPARE(fileLines(log("apt.policy")), QStringList{ QStringLiteral("101") });
    QFile kept(path("root/usr/sbin/policy-rc.d"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), "#!/bin/sh\n" + policy);
}

void tst_scripts::scriptsInstallTheirLists_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("lists");

    QTest::newRow("package") << QStringLiteral("build-package.sh") << QStringLiteral("build");
    QTest::newRow("trial run") << QStringLiteral("build-and-run.sh") << QStringLiteral("build");
    QTest::newRow("tests") << QStringLiteral("build-and-test.sh") << QStringLiteral("build test");
}

void tst_scripts::scriptsInstallTheirLists()
{
    QFETCH(QString, script);
    QFETCH(QString, lists);

    // The scripts go on into tools that are stand-ins here; only the lists count.
    run(copyWithStandIns(script), {});
    QCOMPARE(fileLines(log("lists")), QStringList{ lists });
}

void tst_scripts::trialRunKeepsTheUsersLogon()
{
    const QString script = copyWithStandIns(QStringLiteral("build-and-run.sh"));
    QVERIFY(writeProgram(path("tree/build/app/nolu"),
                         "echo \"$XDG_CONFIG_HOME\" > \"" + log("nolu").toUtf8() + "\"\n"
                         "echo \"$XDG_DATA_HOME\" >> \"" + log("nolu").toUtf8() + "\"\n"));
    QString output;
    QCOMPARE(run(script, {}, &output), 0);

    // Settings and the start-at-logon entry are read and written from
    // XDG_CONFIG_HOME; both folders lie inside the build tree.
    const QStringList folders = fileLines(log("nolu"));
    QCOMPARE(folders.size(), 2);
    const QString build = QDir(path("tree/build")).canonicalPath() + QLatin1Char('/');
    for (const QString &folder : folders)
        QVERIFY2(QDir(folder).canonicalPath().startsWith(build), qPrintable(folder));
    // And the developer is told so.
    QVERIFY2(output.contains(QLatin1String("build/run-home")), qPrintable(output));
}

void tst_scripts::configuresWithoutBenchmarkLibrary()
{
    // The real CMake, as on a machine without libbenchmark-dev.
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral("cmake"),
                { QStringLiteral("-S"), SourceDir, QStringLiteral("-B"), path("configured"), QStringLiteral("-G"),
                  QStringLiteral("Ninja"), QStringLiteral("-DNOLU_BUILD_TESTS=OFF"),
                  QStringLiteral("-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON") });
    QVERIFY(cmake.waitForFinished(ScriptBoundMs));
    const QString output = QString::fromUtf8(cmake.readAll());
    QVERIFY2(cmake.exitStatus() == QProcess::NormalExit && cmake.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QLatin1String("bench_packetizer is not built")), qPrintable(output));
}

QTEST_GUILESS_MAIN(tst_scripts)
#include "tst_scripts.moc"

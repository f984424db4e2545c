#include "commandline.h"
#include "displayguard.h"

#include <QProcess>
#include <QTest>

namespace {

// milliseconds: a start that ends at once, on a loaded machine
constexpr int StartBoundMs = 30000;

} // namespace

class tst_commandline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void noDisplay_data();
    void noDisplay();
};

void tst_commandline::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("textStart"); // the text's first line, or its beginning
    QTest::addColumn<QString>("textHas");   // more it must say

    const QString program = QStringLiteral("/usr/bin/nolu");
    const QString usage = QStringLiteral("Usage: nolu [options]\n");
    QTest::newRow("none") << QStringList { program } << int(CommandLineRequest::Run) << QString() << QString();
    QTest::newRow("--help") << QStringList { program, QStringLiteral("--help") } << int(CommandLineRequest::ShowHelp)
                            << usage << "--version";
    QTest::newRow("-h") << QStringList { program, QStringLiteral("-h") } << int(CommandLineRequest::ShowHelp) << usage
                        << "--help";
    QTest::newRow("toolkit's help") << QStringList { program, QStringLiteral("--help-all") }
                                    << int(CommandLineRequest::Reject) << "nolu: Unknown option 'help-all'." << QString();
    QTest::newRow("--version") << QStringList { program, QStringLiteral("--version") }
                               << int(CommandLineRequest::ShowVersion) << "nolu 3.2\n" << QString();
    QTest::newRow("-v") << QStringList { program, QStringLiteral("-v") } << int(CommandLineRequest::ShowVersion)
                        << "nolu 3.2\n" << QString();
    QTest::newRow("help wins over version")
        << QStringList { program, QStringLiteral("--version"), QStringLiteral("--help") }
        << int(CommandLineRequest::ShowHelp) << usage << QString();
    QTest::newRow("unknown option") << QStringList { program, QStringLiteral("--tray") }
                                    << int(CommandLineRequest::Reject) << "nolu: Unknown option 'tray'." << "nolu --help";
    QTest::newRow("unknown option beside help")
        << QStringList { program, QStringLiteral("--help"), QStringLiteral("--bogus") }
        << int(CommandLineRequest::Reject) << "nolu: Unknown option 'bogus'." << "nolu --help";
    QTest::newRow("argument") << QStringList { program, QStringLiteral("file.txt") } << int(CommandLineRequest::Reject)
                              << "nolu: Unexpected argument 'file.txt'." << "nolu --help";
    QTest::newRow("toolkit option") << QStringList { program, QStringLiteral("-platform"), QStringLiteral("xcb") }
                                    << int(CommandLineRequest::Reject) << "nolu: Unknown option 'platform'."
                                    << "nolu --help";
    QTest::newRow("argument after --version")
        << QStringList { program, QStringLiteral("--version"), QStringLiteral("extra") }
        << int(CommandLineRequest::Reject) << "nolu: Unexpected argument 'extra'." << "nolu --help";
    QTest::newRow("argument before --help")
        << QStringList { program, QStringLiteral("extra"), QStringLiteral("--help") }
        << int(CommandLineRequest::Reject) << "nolu: Unexpected argument 'extra'." << "nolu --help";
    // The toolkit's own options are no options of this program either.
    QTest::newRow("toolkit display") << QStringList { program, QStringLiteral("-display"), QStringLiteral(":1") }
                                     << int(CommandLineRequest::Reject) << "nolu: Unknown option 'display'."
                                     << "nolu --help";
    QTest::newRow("toolkit style joined") << QStringList { program, QStringLiteral("-style=fusion") }
                                          << int(CommandLineRequest::Reject) << "nolu: Unknown option 'style'."
                                          << "nolu --help";
    QTest::newRow("toolkit option after --version")
        << QStringList { program, QStringLiteral("--version"), QStringLiteral("-platform"), QStringLiteral("xcb") }
        << int(CommandLineRequest::Reject) << "nolu: Unknown option 'platform'." << "nolu --help";
    QTest::newRow("lone dash") << QStringList { program, QStringLiteral("-") } << int(CommandLineRequest::Reject)
                               << "nolu: Unexpected argument '-'." << QString();
    QTest::newRow("started by another name") << QStringList { QStringLiteral("./build/app/nolu-3.2"), QStringLiteral("-v") }
                                             << int(CommandLineRequest::ShowVersion) << "nolu-3.2 3.2\n" << QString();
}

void tst_commandline::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, textStart);
    QFETCH(QString, textHas);

    const CommandLineRequest request = parseCommandLine(arguments);
    QCOMPARE(int(request.action), action);
    QVERIFY2(request.text.startsWith(textStart), qPrintable(request.text));
    QVERIFY2(request.text.contains(textHas), qPrintable(request.text));
    // Whatever is printed ends its last line.
    QCOMPARE(request.text.isEmpty() || request.text.endsWith(QLatin1Char('\n')), true);
    QCOMPARE(request.text.isEmpty(), action == CommandLineRequest::Run);
}

void tst_commandline::noDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("no display named") << QString();
    // A display number no X server on this machine listens on.
    QTest::newRow("display without a server") << QStringLiteral(":59999");
}

void tst_commandline::noDisplay()
{
    QFETCH(QString, display);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!display.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess nolu;
    nolu.setProcessEnvironment(environment);
    nolu.start(QStringLiteral(NOLU_EXECUTABLE), QStringList());
    QVERIFY(nolu.waitForFinished(StartBoundMs));

    QCOMPARE(nolu.exitStatus(), QProcess::NormalExit); // no SIGABRT
    QCOMPARE(nolu.exitCode(), DisplayGuard::NoDisplayExitCode);
    QCOMPARE(QString::fromLocal8Bit(nolu.readAllStandardError()), DisplayGuard::noDisplayText(QStringLiteral("nolu")));
    QCOMPARE(nolu.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_commandline)
#include "tst_commandline.moc"

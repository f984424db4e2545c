#include "commandline.h"

#include <QTest>

class tst_commandline : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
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

QTEST_GUILESS_MAIN(tst_commandline)
#include "tst_commandline.moc"

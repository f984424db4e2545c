// The channel peer's commands and its description of the program's messages.
#include "channelpeercommands.h"

#include <QTest>

using Bytes = ChannelMessage::Bytes;
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes hex(const char *text)
{
    const QByteArray raw = QByteArray::fromHex(text);
    return Bytes(raw.begin(), raw.end());
}

} // namespace

class tst_ChannelPeerCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Bytes>("message");
        QTest::newRow("ascii char") << QByteArray("char A") << true << hex("0700040041000000");
        QTest::newRow("smiley") << QStringLiteral("char \u263a").toUtf8() << true << hex("070004003a260000");
        QTest::newRow("outside the BMP") << QStringLiteral("char \U0001F600").toUtf8() << true << hex("0700040000f60100");
        QTest::newRow("two chars") << QByteArray("char ab") << false << Bytes();
        QTest::newRow("no char") << QByteArray("char") << false << Bytes();
        QTest::newRow("key press") << QByteArray("code 0x1e") << true << hex("070004001e000080");
        QTest::newRow("key release") << QByteArray("code 0x1e release") << true << hex("070004009e000080");
        QTest::newRow("alt, scan code 0") << QByteArray("code 0 alt") << true << hex("0700040000010080");
        QTest::newRow("scan code too large") << QByteArray("code 0x80") << false << Bytes();
        QTest::newRow("scan code not a number") << QByteArray("code x1") << false << Bytes();
        QTest::newRow("unknown flag") << QByteArray("code 1 shift") << false << Bytes();
        QTest::newRow("text") << QByteArray("text a b") << true << hex("0600070003000000612062");
        QTest::newRow("empty text") << QByteArray("text") << true << hex("0600040000000000");
        QTest::newRow("request") << QByteArray("request") << true << hex("05000000");
        QTest::newRow("unknown") << QByteArray("hello") << false << Bytes();
    }

    void parse()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, valid);
        QFETCH(Bytes, message);
        Bytes got;
        std::string error;
        QCOMPARE(parsePeerCommand(line.toStdString(), got, error), valid);
        QCOMPARE(error.empty(), valid);
        if (valid)
            QCOMPARE(got, message);
    }

    void describe_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("announce") << hex("010004002f000000") << QByteArray("Announce 47");
        QTest::newRow("text field") << hex("0300040001000000") << QByteArray("TextInputEvent 1 (text field)");
        QTest::newRow("rect") << hex("040010000a00000014000000ffffffff45000000")
                              << QByteArray("TextInputRect left 10 top 20 right -1 bottom 69");
        QTest::newRow("text") << hex("0600070003000000616263") << QByteArray("Text 3 bytes: abc");
        QTest::newRow("short announce") << hex("01000000") << QByteArray("unknown message of 4 bytes, type 1");
    }

    void describe()
    {
        QFETCH(Bytes, message);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(describeMessage(message)), text);
    }
};

QTEST_GUILESS_MAIN(tst_ChannelPeerCommands)
#include "tst_channelpeercommands.moc"

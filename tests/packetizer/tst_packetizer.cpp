/*
 * Checks the packetizer wire format from both ends. Table rows feed hex datagrams through reader
 * and packet::decode, then compare the overrun flag and the one-line text that describe() builds.
 * Encoding rows build packets in code, check the bytes that writer produces, and decode them
 * again. Other slots cover the length prefix, the float codec against the host's own bit patterns,
 * and the bounds of reader and record_reader. Seeded random and truncated datagrams check that
 * decoding stays in bounds and that anything accepted survives re-encoding.
 */
#include "packetizer.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <cstring>

using namespace packetizer;

namespace {

// QByteArray::fromHex skips the spaces, so rows can spell datagrams as spaced byte pairs.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(QByteArray(hex));
}

QString hexOf(const QByteArray &data)
{
    // Compared as spaced hex strings, so a failing QCOMPARE prints readable bytes instead of raw
    // binary.
    return QString::fromLatin1(data.toHex(' '));
}

// One line per packet, so a table row states the whole expected result.
QString describe(const packet &p)
{
    QStringList parts;
    parts << QStringLiteral("v%1").arg(p.version);
    // Only versions above 2 carry a header word, so v0 to v2 lines omit hw; for example, row "v3
    // header word" sends 12 34, which prints as hw=4660 (0x1234).
    if (p.version > 2)
        parts << QStringLiteral("hw=%1").arg(p.header_word);
    parts << QStringLiteral("name=%1 id=%2 kind=%3 sw=%4")
             .arg(QString::fromLatin1(p.name), QString::fromLatin1(p.id))
             .arg(p.kind).arg(p.software_version);
    for (const command_ptr &c : p.commands) {
        // Commands of any other type add nothing to the line.
        switch (c->type()) {
        case command_ispaired::Type:
            parts << QStringLiteral("paired");
            break;
        case command_mouseupdate::Type: {
            // The cast relies on type() having matched the concrete command class.
            const auto &m = static_cast<const command_mouseupdate &>(*c);
            // "b%3%4" joins left_button and right_button, so "b10" reads as left 1, right 0.
            parts << QStringLiteral("mouse(%1,%2 b%3%4 w%5,%6 vol%7 key%8:%9:%10)")
                     .arg(m.delta_x).arg(m.delta_y).arg(m.left_button).arg(m.right_button)
                     .arg(m.wheel_x).arg(m.wheel_y).arg(m.volume_steps)
                     .arg(m.key_kind).arg(m.key_code).arg(m.spare);
            break;
        }
        case command_gesture::Type: {
            const auto &g = static_cast<const command_gesture &>(*c);
            // The parameter goes through double, so 1.0f prints as "1" and 2.0f as "2".
            parts << QStringLiteral("gesture(%1,%2)").arg(g.gesture).arg(double(g.parameter));
            break;
        }
        case command_widgetclicked::Type: {
            const auto &w = static_cast<const command_widgetclicked &>(*c);
            parts << QStringLiteral("click(%1,'%2')").arg(w.widget_type).arg(QString::fromLatin1(w.text));
            break;
        }
        }
    }
    return parts.join(QLatin1Char(' '));
}

// memcpy reinterprets the float without breaking aliasing rules; the result is the host's own bit
// pattern, to compare against the codec.
quint32 hostBits(float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float hostFloat(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Header "v2, name A, id B, kind 2, software version 0x32" followed by records.
const char V2Header[] = "02 01 41 01 42 02 32 ";
// This is describe()'s text for V2Header; kind 02 prints as kind=2 and software version 0x32 as
// sw=50, and v2row expectations append record texts after a space.
const char V2Prefix[] = "v2 name=A id=B kind=2 sw=50";

} // namespace

// QtTest runs each private slot as a test function, and each X_data slot supplies the rows for X.
class tst_Packetizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decode_data();
    void decode();
    void everyPrefixIsSafe_data();
    void everyPrefixIsSafe();
    void randomBytesAreSafe();
    void encode_data();
    void encode();
    void lengthPrefix_data();
    void lengthPrefix();
    void decodeFloat_data();
    void decodeFloat();
    void encodeFloat_data();
    void encodeFloat();
    void floatCodecAgreesWithThisHost();
    void readsPastTheEndKeepTheirTarget();
    void recordReaderStopsAtItsBound();
};

void tst_Packetizer::decode_data()
{
    // The expected text is only compared when no overrun is wanted; overrun rows leave it empty.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("overrun");
    QTest::addColumn<QString>("expected");

    const QString v2 = QString::fromLatin1(V2Prefix);
    // Concatenating hex text works because V2Header ends with a space; overrun defaults to false.
    auto v2row = [](const char *name, const char *records, const QString &expected, bool overrun = false) {
        QTest::newRow(name) << bytes((QByteArray(V2Header) + records).constData()) << overrun << expected;
    };

    // Record 01 00 is type 1 with length 0, a pairing confirmation.
    QTest::newRow("pairing confirmation")
            << bytes("02 02 50 43 02 50 43 01 32 01 00") << false
            << QStringLiteral("v2 name=PC id=PC kind=1 sw=50 paired");

    // Version 0 and 1: at most one bare mouse update after the id.
    QTest::newRow("v1 header only") << bytes("01 01 41 01 42") << false
                                    << QStringLiteral("v1 name=A id=B kind=0 sw=0");
    // Version 0 has an empty name and an empty id; kind and sw print 0 because the v0/v1 header
    // carries neither.
    QTest::newRow("v0 header only") << bytes("00 00 00") << false
                                    << QStringLiteral("v0 name= id= kind=0 sw=0");
    // The 11 bytes are split as ff fe (delta_x -2), 00 03 (delta_y 3), 01 (left), 00 (right), 00
    // 00 (wheel_x), ff f6 (wheel_y -10) and fd (volume -3): 16-bit fields are big-endian and
    // signed.
    QTest::newRow("v1 + 11 bytes") << bytes("01 01 41 01 42 ff fe 00 03 01 00 00 00 ff f6 fd") << false
                                   << QStringLiteral("v1 name=A id=B kind=0 sw=0 mouse(-2,3 b10 w0,-10 vol-3 key0:0:0)");
    // The 4 bytes after the first 11 are the key part: 02 is key_kind, 00 e9 is key_code 233 and
    // 07 is spare.
    QTest::newRow("v1 + 15 bytes") << bytes("01 01 41 01 42 00 01 00 02 00 00 00 00 00 00 00 02 00 e9 07") << false
                                   << QStringLiteral("v1 name=A id=B kind=0 sw=0 mouse(1,2 b00 w0,0 vol0 key2:233:7)");
    // In v1, bytes beyond the 15-byte form are ignored rather than rejected.
    QTest::newRow("v1 + 17 bytes, tail ignored")
            << bytes("01 01 41 01 42 00 01 00 02 00 00 00 00 00 00 00 01 00 28 00 aa bb") << false
            << QStringLiteral("v1 name=A id=B kind=0 sw=0 mouse(1,2 b00 w0,0 vol0 key1:40:0)");
    // Together these rows accept 0, 11, 15 and 17 bytes after the id and report overrun for 5, 12
    // and 14.
    QTest::newRow("v1 + 5 bytes") << bytes("01 01 41 01 42 00 01 00 02 00") << true << QString();
    QTest::newRow("v1 + 12 bytes") << bytes("01 01 41 01 42 00 01 00 02 00 00 00 00 00 00 00 01") << true << QString();
    QTest::newRow("v1 + 14 bytes") << bytes("01 01 41 01 42 00 01 00 02 00 00 00 00 00 00 00 01 00 28") << true << QString();

    // Headers.
    QTest::newRow("empty datagram") << QByteArray() << true << QString();
    // The name length is 5, but only two bytes follow it.
    QTest::newRow("v2 cut in the name") << bytes("02 05 41 42") << true << QString();
    // Kind 02 is present, but the software version byte is missing.
    QTest::newRow("v2 without software version") << bytes("02 01 41 01 42 02") << true << QString();
    QTest::newRow("v2 header only") << bytes(V2Header) << false << v2;
    // In v3 a 16-bit header word sits between the version and the name.
    QTest::newRow("v3 header word") << bytes("03 12 34 01 41 01 42 02 32 01 00") << false
                                    << QStringLiteral("v3 hw=4660 name=A id=B kind=2 sw=50 paired");
    // Version 9 is parsed with the same header layout as v3: word 00 01, empty name and id, kind
    // 5, sw 7.
    QTest::newRow("v9 header word") << bytes("09 00 01 00 00 05 07") << false
                                    << QStringLiteral("v9 hw=1 name= id= kind=5 sw=7");
    // The seven ff bytes are two ff escapes plus a 32-bit length of 0xFFFFFFFF, with one byte
    // left, so the name read must overrun.
    QTest::newRow("huge string length") << bytes("02 ff ff ff ff ff ff ff 41") << true << QString();

    // Records.
    v2row("lone type code", "01", QString(), true);
    // The ff escape promises a 16-bit length, but only one byte follows.
    v2row("type with cut length", "02 ff 00", QString(), true);
    // An empty mouse record keeps every field at its default, and the defaults print as b01
    // (right_button 1).
    v2row("mouse, length 0, defaults", "02 00", v2 + QStringLiteral(" mouse(0,0 b01 w0,0 vol0 key0:0:0)"));
    // Split as 00 05 | ff fb | 01 | 01 | 00 00 | 00 0a | 02, which gives 5, -5, b11, w0,10 and
    // vol2.
    v2row("mouse, length 11", "02 0b 00 05 ff fb 01 01 00 00 00 0a 02",
          v2 + QStringLiteral(" mouse(5,-5 b11 w0,10 vol2 key0:0:0)"));
    // Key part 01 | 00 29 | 00 gives kind 1, code 41 and spare 0.
    v2row("mouse, length 15", "02 0f 00 00 00 00 00 00 00 00 00 00 00 01 00 29 00",
          v2 + QStringLiteral(" mouse(0,0 b00 w0,0 vol0 key1:41:0)"));
    // In v2 a mouse record whose length is not 0, 11 or 15 is dropped without overrun, and parsing
    // resumes after its declared length at the 01 00 pairing record.
    v2row("mouse, length 12 dropped", "02 0c 00 00 00 00 00 00 00 00 00 00 00 01 01 00", v2 + QStringLiteral(" paired"));
    v2row("mouse, length 14 dropped", "02 0e 00 00 00 00 00 00 00 00 00 00 00 01 00 29 01 00",
          v2 + QStringLiteral(" paired"));
    // Unlike the v1 tail, a v2 mouse record longer than 15 bytes is dropped rather than read.
    v2row("mouse, length 16 dropped", "02 10 00 00 00 00 00 00 00 00 00 00 00 01 00 29 00 00 01 00",
          v2 + QStringLiteral(" paired"));
    v2row("mouse, length 5 dropped", "02 05 00 01 00 02 00 01 00", v2 + QStringLiteral(" paired"));
    // Length 5 is a gesture byte (8) plus a big-endian float, 3f 80 00 00, which is 1.0.
    v2row("gesture", "03 05 08 3f 80 00 00", v2 + QStringLiteral(" gesture(8,1)"));
    // The declared length 0xc8 (200) runs past the datagram, but the five bytes present still form
    // a full gesture, so it is kept.
    v2row("gesture, length 200 at the end", "03 c8 07 40 00 00 00", v2 + QStringLiteral(" gesture(7,2)"));
    // Here only three bytes remain for a five-byte gesture: the record is dropped and no overrun
    // is reported.
    v2row("gesture, length 200 too short", "03 c8 07 40 00", v2);
    // A gesture needs exactly length 5; length 6 is dropped whole, including its stray ff.
    v2row("gesture, length 6 dropped", "03 06 07 40 00 00 00 ff 01 00", v2 + QStringLiteral(" paired"));
    v2row("gesture, length 3 dropped", "03 03 07 40 00 01 00", v2 + QStringLiteral(" paired"));
    v2row("widget click", "04 04 01 02 68 69", v2 + QStringLiteral(" click(1,'hi')"));
    // The text length 5 exceeds the three-byte record, so the click is dropped and the next record
    // starts right after those three bytes.
    v2row("widget click, text past its record", "04 03 01 05 68 01 00", v2 + QStringLiteral(" paired"));
    // A pairing record must be empty; the one with a payload byte is dropped, and only the later
    // 01 00 is kept.
    v2row("paired with payload dropped", "01 01 00 01 00", v2 + QStringLiteral(" paired"));
    // Unknown types are skipped by their declared length.
    v2row("unknown type 0 skipped", "00 03 aa bb cc 01 00", v2 + QStringLiteral(" paired"));
    v2row("unknown type 9 skipped", "09 02 01 00 01 00", v2 + QStringLiteral(" paired"));
    // ff 00 02 is the escaped form of length 2, so aa bb is skipped as a unit.
    v2row("long length prefix", "09 ff 00 02 aa bb 01 00", v2 + QStringLiteral(" paired"));
    // Commands keep datagram order: gesture with parameter 0, then paired, then a default mouse
    // update.
    v2row("several records in order", "03 05 03 00 00 00 00 01 00 02 00",
          v2 + QStringLiteral(" gesture(3,0) paired mouse(0,0 b01 w0,0 vol0 key0:0:0)"));
}

void tst_Packetizer::decode()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, overrun);
    QFETCH(QString, expected);

    packet p;
    reader in(datagram);
    p.decode(in);
    // The overrun flag is checked for every row; the description only when the datagram was
    // accepted.
    QCOMPARE(in.overrun(), overrun);
    if (!overrun)
        QCOMPARE(describe(p), expected);
}

void tst_Packetizer::everyPrefixIsSafe_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // headerSize is the number of header bytes; every shorter prefix must report overrun.
    QTest::addColumn<int>("headerSize");
    QTest::newRow("v1 with key part") << bytes("01 01 41 01 42 00 01 00 02 00 00 00 00 00 00 00 02 00 e9 07") << 5;
    QTest::newRow("v2 records") << bytes("02 01 41 01 42 02 32 03 05 08 3f 80 00 00 02 0b 00 05 ff fb 01 01 00 00 00 0a 02 04 03 01 01 78") << 7;
    // The v3 header is 1 (version) + 2 (word) + 3 (ff 01 2c, name length 300) + 300 + 2 (id) + 1
    // (kind) + 1 (sw) = 310 bytes.
    QTest::newRow("v3 long name") << (bytes("03 00 00 ff 01 2c") + QByteArray(300, 'n') + bytes("01 43 02 32 01 00")) << 310;
}

// Cutting a datagram anywhere must never read out of bounds (the sanitizer
// build checks that) and a cut inside the header always discards it.
void tst_Packetizer::everyPrefixIsSafe()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, headerSize);
    // The loop includes the empty prefix and the whole datagram. Prefixes past the header are only
    // decoded, since a cut inside a record may overrun or just drop that record.
    for (int size = 0; size <= datagram.size(); ++size) {
        packet p;
        reader in(datagram.left(size));
        p.decode(in);
        if (size < headerSize)
            QVERIFY2(in.overrun(), qPrintable(QStringLiteral("prefix of %1 bytes").arg(size)));
    }
}

void tst_Packetizer::randomBytesAreSafe()
{
    // A fixed seed makes every run decode the same 20000 datagrams, with sizes from 0 to 63.
    QRandomGenerator random(12455);
    for (int round = 0; round < 20000; ++round) {
        QByteArray datagram(int(random.bounded(64)), Qt::Uninitialized);
        for (char &c : datagram)
            c = char(random.bounded(256));
        if (!datagram.isEmpty())
            datagram[0] = char(random.bounded(4)); // the versions with different headers
        packet p;
        reader in(datagram);
        p.decode(in);
        // Whatever was accepted must survive its own encoding.
        if (!in.overrun()) {
            QByteArray again;
            writer out(again);
            p.encode(out);
            packet q;
            reader back(again);
            q.decode(back);
            QVERIFY(!back.overrun());
            QCOMPARE(describe(q), describe(p));
        }
    }
}

void tst_Packetizer::encode_data()
{
    QTest::addColumn<int>("version");
    // Each letter of commands adds one command, in order; the header fields are fixed in encode().
    QTest::addColumn<QString>("commands");
    QTest::addColumn<QByteArray>("expected");

    // commands: p = pairing, m = mouse update, k = mouse update with key,
    // g = gesture with NaN, t = click on a text field, o = other click.
    QTest::newRow("pairing confirmation") << 2 << QStringLiteral("p")
                                          << bytes("02 02 50 43 02 50 43 01 32 01 00");
    // Widget type 01, then the empty text as a zero length prefix.
    QTest::newRow("text field click") << 2 << QStringLiteral("t")
                                      << bytes("02 02 50 43 02 50 43 01 32 04 02 01 00");
    QTest::newRow("other click") << 2 << QStringLiteral("o")
                                 << bytes("02 02 50 43 02 50 43 01 32 04 02 00 00");
    // The 'm' update leaves the key fields unset and comes out in the 11-byte form: ff ff (-1), 00
    // 02, left 00, right 01 by default, wheel 00 00 and ff 88 (-120), volume fd (-3).
    QTest::newRow("mouse without key") << 2 << QStringLiteral("m")
                                       << bytes("02 02 50 43 02 50 43 01 32 02 0b ff ff 00 02 00 01 00 00 ff 88 fd");
    // 'k' sets key_kind and comes out in the 15-byte form, ending in 02 | 01 61 | 09.
    QTest::newRow("mouse with key") << 2 << QStringLiteral("k")
                                    << bytes("02 02 50 43 02 50 43 01 32 02 0f 00 00 00 00 01 00 00 00 00 00 00 02 01 61 09");
    // Only gesture is set; the row expects the parameter as 7f ff ff ff, the pattern encode_float
    // gives every NaN.
    QTest::newRow("gesture NaN") << 2 << QStringLiteral("g")
                                 << bytes("02 02 50 43 02 50 43 01 32 03 05 07 7f ff ff ff");
    // The header word 0xABCD is written big-endian right after the version.
    QTest::newRow("v3 header word") << 3 << QStringLiteral("p")
                                    << bytes("03 ab cd 02 50 43 02 50 43 01 32 01 00");
    // v1 writes no records: only the first mouse update, here the 'k' one in its 15-byte form,
    // follows the id bare; 'p' and the second 'm' are left out.
    QTest::newRow("v1 first mouse only") << 1 << QStringLiteral("pkm")
                                         << bytes("01 02 50 43 02 50 43 00 00 00 00 01 00 00 00 00 00 00 02 01 61 09");
    QTest::newRow("v1 without mouse") << 1 << QStringLiteral("p") << bytes("01 02 50 43 02 50 43");
}

void tst_Packetizer::encode()
{
    QFETCH(int, version);
    QFETCH(QString, commands);
    QFETCH(QByteArray, expected);

    packet p;
    p.version = quint8(version);
    p.header_word = 0xABCD;
    p.name = "PC";
    p.id = "PC";
    p.kind = 1;
    p.software_version = 0x32;
    // Letters outside the switch add nothing.
    for (QChar c : commands) {
        switch (c.unicode()) {
        case 'p':
            p.commands << std::make_shared<command_ispaired>();
            break;
        case 'm': {
            auto m = std::make_shared<command_mouseupdate>();
            m->delta_x = -1;
            m->delta_y = 2;
            m->wheel_y = -120;
            m->volume_steps = -3;
            p.commands << m;
            break;
        }
        case 'k': {
            auto m = std::make_shared<command_mouseupdate>();
            // right_button is cleared explicitly because its default is 1.
            m->right_button = 0;
            m->left_button = 1;
            m->key_kind = 2;
            m->key_code = 0x0161;
            m->spare = 9;
            p.commands << m;
            break;
        }
        case 'g': {
            auto g = std::make_shared<command_gesture>();
            g->gesture = 7;
            p.commands << g;
            break;
        }
        case 't':
        case 'o': {
            auto w = std::make_shared<command_widgetclicked>();
            w->widget_type = c == QLatin1Char('t') ? 1 : 0;
            p.commands << w;
            break;
        }
        }
    }

    QByteArray encoded;
    writer out(encoded);
    p.encode(out);
    // Hex text makes a mismatch show which byte differs.
    QCOMPARE(hexOf(encoded), hexOf(expected));

    packet back;
    reader in(encoded);
    back.decode(in);
    QVERIFY(!in.overrun());
    // Decoding the output must consume it exactly, neither overrunning nor leaving bytes behind.
    QVERIFY(in.at_end());
    QCOMPARE(back.name, p.name);
    QCOMPARE(back.id, p.id);
}

void tst_Packetizer::lengthPrefix_data()
{
    QTest::addColumn<quint32>("length");
    QTest::addColumn<QByteArray>("expected");
    // Lengths up to 254 take one byte, 255 to 65534 take ff plus 16 bits, and 65535 and up take ff
    // ff ff plus 32 bits, big-endian; for example, 70000 is 0x00011170.
    QTest::newRow("0") << 0u << bytes("00");
    QTest::newRow("254") << 254u << bytes("fe");
    QTest::newRow("255") << 255u << bytes("ff 00 ff");
    QTest::newRow("65534") << 65534u << bytes("ff ff fe");
    QTest::newRow("65535") << 65535u << bytes("ff ff ff 00 00 ff ff");
    QTest::newRow("70000") << 70000u << bytes("ff ff ff 00 01 11 70");
}

void tst_Packetizer::lengthPrefix()
{
    QFETCH(quint32, length);
    QFETCH(QByteArray, expected);

    QByteArray encoded;
    writer(encoded).write_length(length);
    QCOMPARE(hexOf(encoded), hexOf(expected));
    // size_counter must predict the exact byte count the writer produced.
    QCOMPARE(size_counter().count_length(length).size(), quint32(expected.size()));

    // The preset 12345 makes a read that wrote nothing show up as a mismatch.
    quint32 decoded = 12345;
    reader in(encoded);
    in.read_length(decoded);
    QCOMPARE(decoded, length);
    QVERIFY(in.at_end());

    // The string form counts its prefix and its bytes.
    if (length < 70000) {
        const QByteArray text(int(length), 'x');
        QByteArray string;
        writer(string).write_string(text);
        QCOMPARE(size_counter().count_string(text).size(), quint32(string.size()));
        QByteArray readBack;
        reader(string).read_string(readBack);
        QCOMPARE(readBack, text);
    }
}

void tst_Packetizer::decodeFloat_data()
{
    QTest::addColumn<quint32>("bits");
    QTest::addColumn<double>("expected");
    // NaN rows only require some NaN back, since NaN never compares equal.
    QTest::newRow("quiet NaN") << 0x7FC00000u << double(NAN);
    QTest::newRow("signalling NaN pattern") << 0x7F800001u << double(NAN);
    QTest::newRow("negative infinity") << 0xFF800000u << -double(INFINITY);
    QTest::newRow("positive infinity") << 0x7F800000u << double(INFINITY);
    // 0x00000001 is the smallest subnormal, 2^-149, and 0x007FFFFF is 0x7FFFFF times that.
    QTest::newRow("smallest subnormal") << 0x00000001u << std::ldexp(1.0, -149);
    QTest::newRow("largest subnormal") << 0x007FFFFFu << std::ldexp(double(0x7FFFFF), -149);
    QTest::newRow("smallest normal") << 0x00800000u << std::ldexp(1.0, -126);
    QTest::newRow("one") << 0x3F800000u << 1.0;
    QTest::newRow("minus two and a half") << 0xC0200000u << -2.5;
    QTest::newRow("largest finite") << 0x7F7FFFFFu << double(std::numeric_limits<float>::max());
    QTest::newRow("negative zero") << 0x80000000u << -0.0;
}

void tst_Packetizer::decodeFloat()
{
    QFETCH(quint32, bits);
    QFETCH(double, expected);

    // The start value 0.5 differs from every expected value, so a read that leaves it untouched
    // fails.
    float value = 0.5f;
    QByteArray data;
    // The bits are written as a big-endian uint32 and read back as a float, so decoding is tested
    // apart from encode_float.
    writer(data).write_uint32(bits);
    reader(data).read_float(value);
    if (std::isnan(expected)) {
        QVERIFY(std::isnan(value));
    } else {
        QCOMPARE(double(value), expected);
        // 0.0 and -0.0 compare equal, so the sign bit is checked on its own.
        QCOMPARE(std::signbit(value), std::signbit(expected));
    }
}

void tst_Packetizer::encodeFloat_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<quint32>("expected");
    // Every NaN, signed or not, encodes as 0x7FFFFFFF, and both zeros encode as 0.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 0x7FFFFFFFu;
    QTest::newRow("negative NaN") << -std::numeric_limits<float>::quiet_NaN() << 0x7FFFFFFFu;
    QTest::newRow("zero") << 0.0f << 0u;
    QTest::newRow("negative zero") << -0.0f << 0u;
    QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 0x7F800000u;
    QTest::newRow("negative infinity") << -std::numeric_limits<float>::infinity() << 0xFF800000u;
    QTest::newRow("one") << 1.0f << 0x3F800000u;
    QTest::newRow("a tenth") << 0.1f << 0x3DCCCCCDu;
    QTest::newRow("smallest subnormal") << std::numeric_limits<float>::denorm_min() << 0x00000001u;
    QTest::newRow("negative subnormal") << -std::ldexp(3.0f, -149) << 0x80000003u;
    QTest::newRow("largest finite") << std::numeric_limits<float>::max() << 0x7F7FFFFFu;
}

void tst_Packetizer::encodeFloat()
{
    QFETCH(float, value);
    QFETCH(quint32, expected);

    QByteArray data;
    writer(data).write_float(value);
    // The expected number is padded to 8 hex digits, so 1 becomes "00000001" and then four bytes.
    QCOMPARE(hexOf(data), hexOf(bytes(QByteArray::number(expected, 16).rightJustified(8, '0').constData())));
}

// Every bit pattern the host itself produces must come out the same way.
void tst_Packetizer::floatCodecAgreesWithThisHost()
{
    QRandomGenerator random(50);
    for (int i = 0; i < 200000; ++i) {
        const quint32 bits = random.generate();
        const float host = hostFloat(bits);
        if (std::isnan(host)) {
            QVERIFY(std::isnan(decode_float(bits)));
            continue;
        }
        QCOMPARE(hostBits(decode_float(bits)), bits);
        if (host != 0.0f)
            QCOMPARE(encode_float(host), bits);
    }
}

void tst_Packetizer::readsPastTheEndKeepTheirTarget()
{
    reader in(bytes("12 34 56"));
    quint32 wide = 0xDEADBEEF;
    // Three bytes cannot hold a uint32: the target keeps 0xDEADBEEF, overrun is set and at_end
    // stays false.
    in.read_uint32(wide);
    QCOMPARE(wide, 0xDEADBEEFu);
    QVERIFY(in.overrun());
    QVERIFY(!in.at_end());

    // Once past the end, reads stay there and keep returning nothing.
    quint8 narrow = 7;
    // Three unread bytes would hold a quint8, yet after an overrun the read still leaves the
    // target alone.
    in.read_uint8(narrow);
    QCOMPARE(narrow, quint8(7));
    QByteArray text("kept");
    in.read_string(text);
    QCOMPARE(text, QByteArray("kept"));

    reader exact(bytes("ff"));
    qint8 signedByte = 0;
    // ff read as qint8 is -1; reading the only byte reaches at_end without overrun.
    exact.read_int8(signedByte);
    QCOMPARE(signedByte, qint8(-1));
    QVERIFY(exact.at_end());
    QVERIFY(!exact.overrun());
    // read_byte past the end returns 0 and sets overrun.
    QCOMPARE(exact.read_byte(), quint8(0));
    QVERIFY(exact.overrun());
}

void tst_Packetizer::recordReaderStopsAtItsBound()
{
    reader in(bytes("00 01 02 03 04"));
    // The record is bounded to 3 of the 5 bytes.
    record_reader record(in, 3);
    QCOMPARE(record.left(), 3u);
    quint16 first = 0;
    record.read_uint16(first);
    QCOMPARE(first, quint16(0x0001));
    quint16 second = 0xAAAA;
    // Only one byte is left in the record, so error() is set and the target keeps 0xAAAA, while
    // the underlying reader reports no overrun.
    record.read_uint16(second); // one byte allowed, two wanted
    QVERIFY(record.error());
    QCOMPARE(second, quint16(0xAAAA));
    QVERIFY(!in.overrun());

    // The next record starts right after the bound.
    quint8 next = 0;
    // Only two bytes went through the record, yet the next read yields 03, the first byte past the
    // three-byte bound.
    in.read_uint8(next);
    QCOMPARE(next, quint8(3));

    // A bound larger than the datagram is limited by the datagram.
    reader shortData(bytes("09 08"));
    // A bound of 200 over two bytes leaves left() at 2, and skipping 200 sets error().
    record_reader wide(shortData, 200);
    QCOMPARE(wide.left(), 2u);
    wide.skip(200);
    QVERIFY(wide.error());
}

// The test object runs without creating an application object.
QTEST_APPLESS_MAIN(tst_Packetizer)
#include "tst_packetizer.moc"

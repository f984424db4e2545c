// Runs the real nolu-device against a UDP socket of the test on loopback:
// what it sends must decode to the packets the command line asks for, and
// what it is sent back must show up decoded on its standard output.

#include "packetizer.h"

#include <QNetworkDatagram>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <cmath>

namespace {

// Upper bound for every wait on the child process or on the socket; printsReplies also passes it
// as --wait so the device listens for a reply at least as long as the test waits for it.
constexpr int ProcessTimeoutMs = 60000;

QString hex(const QByteArray &bytes)
{
    // toHex gives lowercase pairs joined by single spaces, e.g. "02 05 41", which is the form the
    // expected "garbled" rows spell out.
    return QString::fromLatin1(bytes.toHex(' '));
}

// A compact, independent reading of one datagram, e.g.
// "v2 Phone/phone-1 kind 2 sw 0x32: move 10 -5 L0 R0 wheel 0 0 vol 0".
QString describe(const QByteArray &datagram)
{
    // Decoding uses the test's own packetizer reading rather than anything nolu-device reports, so
    // each row checks the bytes that actually went over the wire.
    packetizer::packet packet;
    packetizer::reader in(datagram);
    packet.decode(in);
    // An overrun means a field ran past the end of the datagram; such datagrams are shown as
    // "garbled" plus the full hex, which is how the "raw garbled" row is matched.
    if (in.overrun())
        return QStringLiteral("garbled ") + hex(datagram);

    QString text = QStringLiteral("v%1").arg(packet.version);
    // The header word is only shown from version 3 on, which is what separates the "protocol 3
    // carries the header word" row from "protocol 2 has no header word".
    if (packet.version >= 3)
        text += QStringLiteral(" hw 0x%1").arg(packet.header_word, 4, 16, QLatin1Char('0'));
    // As the receiver reads them: one byte per character.
    text += QLatin1Char(' ') + QString::fromLatin1(packet.name) + QLatin1Char('/') + QString::fromLatin1(packet.id);
    // Version 1 headers carry only name and id, so kind and software version are left out; the
    // software version is printed as two hex digits, so "--software-version 3.2" is expected as
    // "sw 0x32".
    if (packet.version >= 2)
        text += QStringLiteral(" kind %1 sw 0x%2").arg(packet.kind).arg(packet.software_version, 2, 16, QLatin1Char('0'));

    QStringList records;
    // std::as_const keeps the range-for from detaching the shared command list.
    for (const packetizer::command_ptr &command : std::as_const(packet.commands)) {
        if (command->type() == packetizer::command_mouseupdate::Type) {
            // The static_cast is only valid because type() was checked on the line above.
            const auto &m = static_cast<const packetizer::command_mouseupdate &>(*command);
            QString record = QStringLiteral("move %1 %2 L%3 R%4 wheel %5 %6 vol %7")
                    .arg(m.delta_x).arg(m.delta_y).arg(m.left_button).arg(m.right_button)
                    .arg(m.wheel_x).arg(m.wheel_y).arg(m.volume_steps);
            // Key fields are added only for a nonzero key kind, so plain moves stay short; the
            // rows expect kind 1 for named or numbered keys and kind 2 for text.
            if (m.key_kind != 0)
                record += QStringLiteral(" key %1:0x%2").arg(m.key_kind).arg(m.key_code, 4, 16, QLatin1Char('0'));
            records.append(record);
        } else if (command->type() == packetizer::command_gesture::Type) {
            const auto &g = static_cast<const packetizer::command_gesture &>(*command);
            // A NaN parameter prints nothing after the gesture number, so rows like "gesture 8"
            // expect no parameter at all.
            records.append(QStringLiteral("gesture %1%2").arg(g.gesture)
                           .arg(std::isnan(g.parameter) ? QString() : QStringLiteral(" %1").arg(double(g.parameter))));
        } else {
            // Any other command type is printed by number so an unexpected command makes the
            // comparison fail with a readable difference.
            records.append(QStringLiteral("type %1").arg(command->type()));
        }
    }
    // With no records the text ends after the header, which is how a hello datagram is matched.
    if (!records.isEmpty())
        text += QStringLiteral(": ") + records.join(QStringLiteral("; "));
    return text;
}

QStringList lines(const QByteArray &output)
{
    // SkipEmptyParts drops the empty piece after the final newline, so the list holds exactly the
    // printed lines.
    return QString::fromUtf8(output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The same mouse update, n times.
QStringList times(int n, const QString &datagram)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(datagram);
    return list;
}

} // namespace

// QtTest calls init before each test function and before each data row, so every row gets a new
// socket on a new port and cannot read datagrams left over from an earlier row.
class tst_NoluDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void sends_data();
    void sends();
    void splitsLongText();

    void printsReplies_data();
    void printsReplies();
    void failsWithTooFewReplies();

    void rejectsUsage_data();
    void rejectsUsage();
    void documentsEverything();

private:
    // Runs nolu-device to the end, sending to the test's socket.
    void run(QProcess &process, const QStringList &arguments);
    // Takes every datagram now queued on the socket, in arrival order, leaving the queue empty.
    QList<QByteArray> received();

    // Parented to the test object, and also replaced explicitly in init.
    QUdpSocket *peer = nullptr;
    // Kept as text because it is only ever used as a command-line argument.
    QString port;
};

void tst_NoluDevice::init()
{
    // Dropping the old socket also drops any datagrams it still held; on the first call peer is
    // null and delete does nothing.
    delete peer;
    peer = new QUdpSocket(this);
    // Port 0 lets the system pick a free port, which localPort then reports.
    QVERIFY(peer->bind(QHostAddress::LocalHost, 0));
    port = QString::number(peer->localPort());
}

void tst_NoluDevice::run(QProcess &process, const QStringList &arguments)
{
    // --port comes first, so a row's own --port is parsed after it, as the "port 0" row needs.
    process.start(QStringLiteral(NOLU_DEVICE_BINARY), QStringList { QStringLiteral("--port"), port } + arguments);
    // waitForFinished returns false on a timeout or a failed start, and errorString then says
    // which.
    QVERIFY2(process.waitForFinished(ProcessTimeoutMs), qPrintable(process.errorString()));
    // NormalExit rules out a crash; the exit code itself is checked by each caller, where 0, 1 and
    // 2 mean success, too few replies and a refused command line.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
}

QList<QByteArray> tst_NoluDevice::received()
{
    // Loopback delivers at once: whatever was sent is queued by now.
    QList<QByteArray> datagrams;
    // The list keeps the order the device sent in, and sends compares it in order.
    while (peer->hasPendingDatagrams())
        datagrams.append(peer->receiveDatagram().data());
    return datagrams;
}

void tst_NoluDevice::sends_data()
{
    // Each row gives the device's arguments and, per expected datagram in order, the string
    // describe() should produce.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("datagrams");

    const QString header = QStringLiteral("v2 nolu-device/nolu-device kind 2 sw 0x10");
    const QString still = QStringLiteral("move 0 0 L0 R0 wheel 0 0 vol 0");
    const auto with = [&](const QString &records) { return header + QStringLiteral(": ") + records; };
    // Splits on single spaces only, so an argument that contains spaces or non-ASCII text is
    // appended separately with <<.
    const auto split = [](const char *words) { return QString::fromUtf8(words).split(QLatin1Char(' ')); };

    // hello on its own sends one datagram holding only the header.
    QTest::newRow("defaults") << split("hello") << QStringList { header };
    QTest::newRow("identity")
            << split("--name Phone --id phone-1 --kind 7 --software-version 3.2 hello")
            << QStringList { QStringLiteral("v2 Phone/phone-1 kind 7 sw 0x32") };
    // é and É are single ISO 8859-1 bytes, and describe reads one byte per character, so the name
    // and id come back unchanged.
    QTest::newRow("non-ASCII name and id, one byte per character")
            << (split("--name") << QStringLiteral("T\u00e9l\u00e9") << QStringLiteral("--id") << QStringLiteral("\u00c9cran-1")
                                << QStringLiteral("hello"))
            << QStringList { QStringLiteral("v2 T\u00e9l\u00e9/\u00c9cran-1 kind 2 sw 0x10") };
    QTest::newRow("id defaults to the name")
            << split("--name Tablet hello") << QStringList { QStringLiteral("v2 Tablet/Tablet kind 2 sw 0x10") };
    QTest::newRow("option=value, hex software version")
            << split("--name=Phone --software-version=0x21 hello")
            << QStringList { QStringLiteral("v2 Phone/Phone kind 2 sw 0x21") };
    // The whole command line is parsed before any packet is built, so an option given after the
    // actions still applies to them.
    QTest::newRow("option after the actions applies to them")
            << split("move 1 1 --name Late")
            << QStringList { QStringLiteral("v2 Late/Late kind 2 sw 0x10: move 1 1 L0 R0 wheel 0 0 vol 0") };

    QTest::newRow("move") << split("move 10 -5")
            << QStringList { with(QStringLiteral("move 10 -5 L0 R0 wheel 0 0 vol 0")) };
    QTest::newRow("move to the int16 limits") << split("move -32768 32767")
            << QStringList { with(QStringLiteral("move -32768 32767 L0 R0 wheel 0 0 vol 0")) };
    // 010 reads as ten, not as octal eight.
    QTest::newRow("leading zero is decimal") << split("move 010 0")
            << QStringList { with(QStringLiteral("move 10 0 L0 R0 wheel 0 0 vol 0")) };
    // Each button change is sent as a zero move carrying the button state, and that state stays on
    // following moves until released: down, move and up give three updates, the last with L0.
    QTest::newRow("drag holds the left button")
            << split("button left down move 5 0 button left up")
            << QStringList { with(QStringLiteral("move 0 0 L1 R0 wheel 0 0 vol 0; "
                                                 "move 5 0 L1 R0 wheel 0 0 vol 0; ") + still) };
    QTest::newRow("right click")
            << split("button right down button right up")
            << QStringList { with(QStringLiteral("move 0 0 L0 R1 wheel 0 0 vol 0; ") + still) };
    QTest::newRow("scroll") << split("scroll -3")
            << QStringList { with(QStringLiteral("move 0 0 L0 R0 wheel 0 -3 vol 0")) };
    QTest::newRow("volume down to the int8 limit") << split("volume -128")
            << QStringList { with(QStringLiteral("move 0 0 L0 R0 wheel 0 0 vol -128")) };
    QTest::newRow("volume up") << split("volume 5")
            << QStringList { with(QStringLiteral("move 0 0 L0 R0 wheel 0 0 vol 5")) };
    QTest::newRow("key by name") << split("key enter")
            << QStringList { with(still + QStringLiteral(" key 1:0x0010")) };
    // KEYPAGEDOWN is accepted with the prefix and in any case; 0x0029 is 41, the value the help
    // lists as "PageDown=41".
    QTest::newRow("key by prefixed name, any case") << split("key KEYPAGEDOWN")
            << QStringList { with(still + QStringLiteral(" key 1:0x0029")) };
    QTest::newRow("key by number without a name") << split("key 0x20")
            << QStringList { with(still + QStringLiteral(" key 1:0x0020")) };
    // 010 gives 0x000a, which is ten in decimal, not the octal value.
    QTest::newRow("key number with a leading zero is decimal") << split("key 010")
            << QStringList { with(still + QStringLiteral(" key 1:0x000a")) };
    // 08 would not be a valid octal number; read as decimal it is 8, the same code as
    // SwitchWindowForward below.
    QTest::newRow("gesture number with a leading zero is decimal") << split("gesture 08")
            << QStringList { with(QStringLiteral("gesture 8")) };
    // Every UTF-16 code unit of the text becomes its own still mouse update with key kind 2, so
    // "hé" gives 0x0068 and then 0x00e9.
    QTest::newRow("text, one update per code unit") << (split("text") << QStringLiteral("h\u00e9"))
            << QStringList { with(still + QStringLiteral(" key 2:0x0068; ") + still + QStringLiteral(" key 2:0x00e9")) };
    // A character outside the BMP takes two UTF-16 code units, so it becomes two updates, one for
    // each surrogate.
    QTest::newRow("text beyond the BMP is a surrogate pair")
            << (split("text") << QString::fromUtf8("a\xF0\x9F\x98\x80"))
            << QStringList { with(still + QStringLiteral(" key 2:0x0061; ")
                                  + still + QStringLiteral(" key 2:0xd83d; ")
                                  + still + QStringLiteral(" key 2:0xde00")) };
    QTest::newRow("gesture by name") << split("gesture SwitchWindowForward")
            << QStringList { with(QStringLiteral("gesture 8")) };
    QTest::newRow("gesture by number") << split("gesture 10") << QStringList { with(QStringLiteral("gesture 10")) };
    // Records from consecutive actions stay together in one datagram, in command-line order, with
    // the volume step as a separate update.
    QTest::newRow("records share a datagram") << split("move 1 0 gesture back volume 1")
            << QStringList { with(QStringLiteral("move 1 0 L0 R0 wheel 0 0 vol 0; gesture 3; "
                                                 "move 0 0 L0 R0 wheel 0 0 vol 1")) };

    QTest::newRow("protocol 3 carries the header word")
            << split("--protocol 3 --header-word 0xbeef move 1 1")
            << QStringList { QStringLiteral("v3 hw 0xbeef nolu-device/nolu-device kind 2 sw 0x10: "
                                            "move 1 1 L0 R0 wheel 0 0 vol 0") };
    QTest::newRow("protocol 2 has no header word")
            << split("--header-word 0xbeef hello") << QStringList { header };
    // Protocol 1 datagrams hold a single mouse update and no kind, so --kind 9 is not visible and
    // two actions give two datagrams.
    QTest::newRow("protocol 1: one mouse update per datagram")
            << split("--protocol 1 --kind 9 move 1 2 key tab")
            << QStringList { QStringLiteral("v1 nolu-device/nolu-device: move 1 2 L0 R0 wheel 0 0 vol 0"),
                             QStringLiteral("v1 nolu-device/nolu-device: ") + still + QStringLiteral(" key 1:0x000f") };
    QTest::newRow("protocol 1 hello") << split("--protocol 1 hello")
            << QStringList { QStringLiteral("v1 nolu-device/nolu-device") };

    // hello sends what was gathered so far as one datagram, then a header-only datagram, and later
    // records start a new datagram.
    QTest::newRow("hello stands alone") << split("move 1 0 hello move 2 0")
            << QStringList { with(QStringLiteral("move 1 0 L0 R0 wheel 0 0 vol 0")), header,
                             with(QStringLiteral("move 2 0 L0 R0 wheel 0 0 vol 0")) };
    // The hex goes out unchanged as one datagram; the spaces make it a single argument, which is
    // why it is appended on its own.
    QTest::newRow("raw garbled") << (split("raw") << QStringLiteral("02 05 41"))
            << QStringList { QStringLiteral("garbled 02 05 41") };
    // Colons are also accepted between hex pairs, and a raw datagram breaks the surrounding
    // records into separate datagrams just as hello does.
    QTest::newRow("raw with colons, between records") << split("move 1 0 raw 02:01:41:01:42:05:33 move 2 0")
            << QStringList { with(QStringLiteral("move 1 0 L0 R0 wheel 0 0 vol 0")),
                             QStringLiteral("v2 A/B kind 5 sw 0x33"),
                             with(QStringLiteral("move 2 0 L0 R0 wheel 0 0 vol 0")) };
    // The whole action sequence is sent three times, and each hello splits it again.
    QTest::newRow("repeat") << split("--repeat 3 move 1 0 hello")
            << QStringList { with(QStringLiteral("move 1 0 L0 R0 wheel 0 0 vol 0")), header,
                             with(QStringLiteral("move 1 0 L0 R0 wheel 0 0 vol 0")), header,
                             with(QStringLiteral("move 1 0 L0 R0 wheel 0 0 vol 0")), header };
    // Only the number of datagrams is checked here, not the time between them.
    QTest::newRow("repeat with an interval, protocol 1") << split("--repeat 2 --interval 5 --protocol 1 scroll 4")
            << times(2, QStringLiteral("v1 nolu-device/nolu-device: move 0 0 L0 R0 wheel 0 4 vol 0"));
}

void tst_NoluDevice::sends()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, datagrams);

    QProcess device;
    // --wait 0 is added after the row's arguments so the device does not wait for replies before
    // it exits.
    run(device, arguments + QStringList { QStringLiteral("--wait"), QStringLiteral("0") });
    QCOMPARE(device.exitCode(), 0);

    QStringList described;
    for (const QByteArray &datagram : received())
        described.append(describe(datagram));
    QCOMPARE(described, datagrams);
}

void tst_NoluDevice::splitsLongText()
{
    // Three hundred updates do not fit one datagram, so the device must split them.
    const QString text(300, QLatin1Char('x'));
    QProcess device;
    run(device, { QStringLiteral("--wait"), QStringLiteral("0"), QStringLiteral("text"), text });
    QCOMPARE(device.exitCode(), 0);

    const QList<QByteArray> datagrams = received();
    // More than one datagram shows the text was actually split rather than sent whole.
    QVERIFY(datagrams.size() > 1);
    QString typed;
    for (const QByteArray &datagram : datagrams) {
        // Each split datagram must stay within 1400 bytes; on failure the message shows the actual
        // size.
        QVERIFY2(datagram.size() <= 1400, qPrintable(QString::number(datagram.size())));
        packetizer::packet packet;
        packetizer::reader in(datagram);
        packet.decode(in);
        QVERIFY(!in.overrun());
        // Every split datagram carries the full header again, here with the default name.
        QCOMPARE(packet.name, QByteArray("nolu-device"));
        for (const packetizer::command_ptr &command : std::as_const(packet.commands)) {
            QCOMPARE(command->type(), int(packetizer::command_mouseupdate::Type));
            const auto &update = static_cast<const packetizer::command_mouseupdate &>(*command);
            QCOMPARE(update.key_kind, 2);
            // Each key code is one UTF-16 code unit, so appending them in order rebuilds the
            // original string.
            typed.append(QChar(update.key_code));
        }
    }
    QCOMPARE(typed, text);
}

void tst_NoluDevice::printsReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("printed"); // %1 stands for the test's address and port

    // Reply header shared by the rows; each row appends its record bytes after it.
    const QByteArray pc = QByteArray::fromHex("02 02 50 43 02 50 43 01 32");
    const QString header = QStringLiteral("reply from %1: name \"PC\", id \"PC\", kind 1, protocol 2, software version 3.2");

    QTest::newRow("pairing confirmation") << pc + QByteArray::fromHex("01 00")
            << QStringList { header, QStringLiteral("  pairing confirmation") };
    QTest::newRow("widget click on a text field") << pc + QByteArray::fromHex("04 02 01 00")
            << QStringList { header, QStringLiteral("  widget click: text field") };
    QTest::newRow("widget click elsewhere") << pc + QByteArray::fromHex("04 02 00 00")
            << QStringList { header, QStringLiteral("  widget click: other") };
    QTest::newRow("widget click with text") << pc + QByteArray::fromHex("04 05 01 03 61 62 63")
            << QStringList { header, QStringLiteral("  widget click: text field, text \"abc\"") };
    QTest::newRow("two records") << pc + QByteArray::fromHex("01 00 04 02 00 00")
            << QStringList { header, QStringLiteral("  pairing confirmation"), QStringLiteral("  widget click: other") };
    QTest::newRow("header only") << pc << QStringList { header, QStringLiteral("  no records") };
    // The expected output shows the record read before the unknown type, then the whole datagram
    // in hex rather than only the remaining bytes.
    QTest::newRow("unknown record type is shown in hex") << pc + QByteArray::fromHex("09 01 ff 01 00")
            << QStringList { header, QStringLiteral("  pairing confirmation"),
                             QStringLiteral("  bytes: 02 02 50 43 02 50 43 01 32 09 01 ff 01 00") };
    QTest::newRow("protocol 3") << QByteArray::fromHex("03 12 34 02 50 43 02 50 43 01 32 01 00")
            << QStringList { QStringLiteral("reply from %1: name \"PC\", id \"PC\", kind 1, protocol 3, "
                                            "header word 0x1234, software version 3.2"),
                             QStringLiteral("  pairing confirmation") };
    QTest::newRow("UTF-8 name") << QByteArray::fromHex("02 05 42 c3 bc 72 6f 01 78 01 21 01 00")
            << QStringList { QStringLiteral("reply from %1: name \"B\u00fcro\", id \"x\", kind 1, protocol 2, software version 2.1"),
                             QStringLiteral("  pairing confirmation") };
    // A reply too short for its own fields is reported with its byte count and hex dump.
    QTest::newRow("garbled") << QByteArray::fromHex("02 05 41")
            << QStringList { QStringLiteral("reply from %1: garbled, 3 bytes: 02 05 41") };
}

void tst_NoluDevice::printsReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, printed);

    QProcess device;
    // --replies 1 makes the device wait for one reply after its hello; the start is asynchronous,
    // so the test waits for the hello to arrive below.
    device.start(QStringLiteral(NOLU_DEVICE_BINARY),
                 { QStringLiteral("--port"), port, QStringLiteral("--replies"), QStringLiteral("1"),
                   QStringLiteral("--wait"), QString::number(ProcessTimeoutMs), QStringLiteral("hello") });
    QVERIFY(peer->waitForReadyRead(ProcessTimeoutMs));
    const QNetworkDatagram hello = peer->receiveDatagram();
    // The hello is read first both to check it and to learn the address and port the device sends
    // from.
    QCOMPARE(describe(hello.data()), QStringLiteral("v2 nolu-device/nolu-device kind 2 sw 0x10"));
    // Replying to the hello's sender reaches the device's own socket; writeDatagram returns the
    // byte count when it succeeds.
    QCOMPARE(peer->writeDatagram(reply, hello.senderAddress(), quint16(hello.senderPort())), qint64(reply.size()));

    QVERIFY(device.waitForFinished(ProcessTimeoutMs));
    QCOMPARE(device.exitCode(), 0);
    const QString from = QStringLiteral("127.0.0.1:%1").arg(port);
    for (QString &line : printed)
        line = line.arg(from);
    QCOMPARE(lines(device.readAllStandardOutput()), printed);
}

void tst_NoluDevice::failsWithTooFewReplies()
{
    QProcess device;
    device.start(QStringLiteral(NOLU_DEVICE_BINARY),
                 { QStringLiteral("--port"), port, QStringLiteral("--replies"), QStringLiteral("2"),
                   QStringLiteral("--wait"), QStringLiteral("300"), QStringLiteral("hello") });
    QVERIFY(peer->waitForReadyRead(ProcessTimeoutMs));
    const QNetworkDatagram hello = peer->receiveDatagram();
    // The same header as in printsReplies_data followed by one pairing confirmation record.
    const QByteArray confirmation = QByteArray::fromHex("02 02 50 43 02 50 43 01 32 01 00");
    peer->writeDatagram(confirmation, hello.senderAddress(), quint16(hello.senderPort()));

    QVERIFY(device.waitForFinished(ProcessTimeoutMs));
    // Too few replies gives exit code 1, distinct from the usage error code 2, and the reply that
    // did arrive is still printed.
    QCOMPARE(device.exitCode(), 1);
    QVERIFY(lines(device.readAllStandardOutput()).contains(QStringLiteral("  pairing confirmation")));
    const QString errors = QString::fromUtf8(device.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("expected 2 replies within 300 ms, got 1")), qPrintable(errors));
}

void tst_NoluDevice::rejectsUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    // SkipEmptyParts makes split("") an empty list, so the "no action" row passes nothing beyond
    // the --port from run.
    const auto split = [](const char *words) {
        return QString::fromUtf8(words).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    QTest::newRow("no action") << split("") << QStringLiteral("no action given");
    QTest::newRow("unknown option") << split("--colour red hello") << QStringLiteral("unknown option --colour");
    QTest::newRow("unknown action") << split("jump") << QStringLiteral("unknown action \"jump\"");
    // An earlier valid action does not rescue the line: the whole command line is refused and
    // nothing is sent.
    QTest::newRow("incomplete action") << split("hello move 1") << QStringLiteral("expected: move DX DY");
    QTest::newRow("option without value") << split("hello --name") << QStringLiteral("option --name needs a value");
    QTest::newRow("move beyond int16") << split("move 32768 0") << QStringLiteral("move needs numbers from -32768 to 32767");
    QTest::newRow("move not a number") << split("move 1 x") << QStringLiteral("not \"x\"");
    QTest::newRow("scroll beyond int16") << split("scroll -32769") << QStringLiteral("scroll needs numbers");
    QTest::newRow("volume beyond int8") << split("volume 128") << QStringLiteral("volume needs numbers from -128 to 127");
    QTest::newRow("port 0") << split("--port 0 hello") << QStringLiteral("--port needs a number from 1 to 65535");
    QTest::newRow("protocol 4") << split("--protocol 4 hello") << QStringLiteral("--protocol needs a number from 1 to 3");
    QTest::newRow("protocol 0") << split("--protocol 0 hello") << QStringLiteral("--protocol needs a number from 1 to 3");
    QTest::newRow("kind beyond a byte") << split("--kind 256 hello") << QStringLiteral("--kind needs a number from 0 to 255");
    QTest::newRow("header word beyond 16 bits") << split("--header-word 0x10000 hello") << QStringLiteral("--header-word needs");
    QTest::newRow("minor version 16") << split("--software-version 1.16 hello") << QStringLiteral("--software-version needs");
    QTest::newRow("repeat 0") << split("--repeat 0 hello") << QStringLiteral("--repeat needs a number from 1");
    QTest::newRow("negative wait") << split("--wait -1 hello") << QStringLiteral("--wait needs a number from 0");
    QTest::newRow("unknown key") << split("key Hyper") << QStringLiteral("key needs a key name");
    // A number beyond 16 bits gets the same message as an unknown name.
    QTest::newRow("key beyond 16 bits") << split("key 65536") << QStringLiteral("key needs a key name");
    QTest::newRow("unknown gesture") << split("gesture wave") << QStringLiteral("gesture needs a gesture name");
    // The euro sign has no ISO 8859-1 code, so it cannot be sent as one byte per character.
    QTest::newRow("name beyond ISO 8859-1") << (split("hello --name") << QStringLiteral("\u20ac-phone"))
                                            << QStringLiteral("--name needs ISO 8859-1 text");
    QTest::newRow("id beyond ISO 8859-1") << (split("hello --id") << QStringLiteral("\u0141"))
                                          << QStringLiteral("--id needs ISO 8859-1 text");
    QTest::newRow("middle button") << split("button middle down") << QStringLiteral("button needs left or right");
    QTest::newRow("button state") << split("button left sideways") << QStringLiteral("button needs down or up");
    QTest::newRow("raw odd digits") << split("raw 123") << QStringLiteral("raw needs hex digits");
    QTest::newRow("raw not hex") << split("raw 0g") << QStringLiteral("raw needs hex digits");
    // The gesture is refused even though the move before it is valid in protocol 1.
    QTest::newRow("gesture in protocol 1") << split("--protocol 1 move 1 1 gesture back")
            << QStringLiteral("gestures need --protocol 2 or 3");
}

void tst_NoluDevice::rejectsUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    QProcess device;
    run(device, arguments);
    // Each row is only matched against a part of the error text, so the wording can grow without
    // breaking it.
    QCOMPARE(device.exitCode(), 2);
    const QString errors = QString::fromUtf8(device.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
    QVERIFY(device.readAllStandardOutput().isEmpty());
    // Checking the socket shows that every argument is validated before any datagram leaves.
    QVERIFY2(received().isEmpty(), "a refused command line sent something");
}

void tst_NoluDevice::documentsEverything()
{
    QProcess device;
    // run still adds --port, so --help is checked together with another option.
    run(device, { QStringLiteral("--help") });
    QCOMPARE(device.exitCode(), 0);
    const QString help = QString::fromUtf8(device.readAllStandardOutput());
    // Options, action forms, key and gesture tables and the section headings must all appear
    // somewhere in the help text.
    const QStringList documented {
        QStringLiteral("--host"), QStringLiteral("--port"), QStringLiteral("--name"), QStringLiteral("--id"),
        QStringLiteral("--kind"), QStringLiteral("--protocol"), QStringLiteral("--header-word"),
        QStringLiteral("--software-version"), QStringLiteral("--repeat"), QStringLiteral("--interval"),
        QStringLiteral("--wait"), QStringLiteral("--replies"),
        QStringLiteral("move DX DY"), QStringLiteral("button left|right down|up"), QStringLiteral("scroll DY"),
        QStringLiteral("volume STEPS"), QStringLiteral("key VKEY"), QStringLiteral("text TEXT"),
        QStringLiteral("gesture G"), QStringLiteral("hello"), QStringLiteral("raw HEX"),
        QStringLiteral("PageDown=41"), QStringLiteral("HotKey=10"), QStringLiteral("Exit status"),
        QStringLiteral("Examples"),
    };
    for (const QString &word : documented)
        QVERIFY2(help.contains(word), qPrintable(word));
    // Asking for help must not send anything, even though a port was given.
    QVERIFY(received().isEmpty());
}

// A QCoreApplication without GUI is enough for QProcess and QUdpSocket.
QTEST_GUILESS_MAIN(tst_NoluDevice)
#include "tst_noludevice.moc"

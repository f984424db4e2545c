#ifndef NOLU_PACKETIZER_H
#define NOLU_PACKETIZER_H

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

#include <limits>
#include <memory>

// The UDP wire codec shared by the receiver and by tools that act as a device.
//
// One datagram is one packet: a header naming the sender, then command records.
// Every multi-byte value is big-endian. Reads past the end of a datagram never
// fail hard: they yield nothing, leave their target untouched and mark the
// reader as overrun; the caller drops a datagram whose reader overran.
namespace packetizer {

// One byte that travels through queued signals; registered by name at start-up.
typedef quint8 timestamp;

// Length prefixes: one byte below 255, 0xFF + uint16 below 65535, otherwise
// 0xFF 0xFFFF + uint32.
constexpr quint32 ShortLengthLimit = 255;
constexpr quint32 MediumLengthLimit = 65535;

// Host-independent IEEE 754 binary32 conversion.
float decode_float(quint32 bits);
quint32 encode_float(float value);

class reader
{
public:
    explicit reader(const QByteArray &data);

    reader &read_uint8(quint8 &target);
    reader &read_int8(qint8 &target);
    reader &read_uint16(quint16 &target);
    reader &read_uint32(quint32 &target);
    reader &read_float(float &target);
    reader &read_length(quint32 &target);
    reader &read_string(QByteArray &target);

    // One byte, or 0 past the end; the first read past the end marks the overrun.
    quint8 read_byte();

    bool at_end() const { return position == size; }
    bool overrun() const { return position > size; }
    // Bytes between the position and the end; 0 once overrun.
    qsizetype remaining() const { return position < size ? size - position : 0; }

    // Fast paths for reads that fit: the caller checks has(n) first.
    bool has(qsizetype n) const { return position <= size && size - position >= n; }
    quint32 take_big_endian(int n);
    QByteArray take_bytes(qsizetype n);

private:
    QByteArray data;
    qsizetype size;
    qsizetype position = 0;
};

// A view of a reader bounded to one command payload. Reading more than the
// payload allows sets the error flag instead of touching the next record.
class record_reader
{
public:
    record_reader(reader &underlying, quint32 allowed);

    record_reader &read_uint8(quint8 &target);
    record_reader &read_int8(qint8 &target);
    record_reader &read_uint16(quint16 &target);
    record_reader &read_uint32(quint32 &target);
    record_reader &read_float(float &target);
    record_reader &read_length(quint32 &target);
    record_reader &read_string(QByteArray &target);

    quint8 read_byte();
    void skip(quint32 n);

    bool has(qsizetype n) const { return !failed && allowed >= n && underlying.has(n); }
    quint32 take_big_endian(int n);
    QByteArray take_bytes(qsizetype n);

    // The smaller of the payload bytes still allowed and the datagram bytes left.
    quint32 left() const;
    bool error() const { return failed; }

private:
    reader &underlying;
    quint32 allowed;
    bool failed = false;
};

class writer
{
public:
    explicit writer(QByteArray &target) : out(target) {}

    writer &write_uint8(quint8 value);
    writer &write_uint16(quint16 value);
    writer &write_uint32(quint32 value);
    writer &write_float(float value);
    writer &write_length(quint32 value);
    writer &write_string(const QByteArray &value);

private:
    QByteArray &out;
};

// Counts what a writer would append, without writing.
class size_counter
{
public:
    size_counter &count_length(quint32 value);
    size_counter &count_string(const QByteArray &value);
    quint32 size() const { return total; }

private:
    quint32 total = 0;
};

struct command
{
    virtual int type() const { return 0; }
    virtual ~command() = default;
};

// Type 1, empty payload: the receiver tells a paired device that it is paired.
struct command_ispaired : command
{
    enum { Type = 1 };
    int type() const override { return Type; }
};

// Type 2: 11 bytes, or 15 with the key part (key_kind, key_code, spare).
struct command_mouseupdate : command
{
    enum { Type = 2 };
    int type() const override { return Type; }

    qint16 delta_x = 0;      // pixels
    qint16 delta_y = 0;      // pixels
    int left_button = 0;     // 1 = held
    int right_button = 1;    // shows only for an empty payload
    qint16 wheel_x = 0;
    qint16 wheel_y = 0;      // device units; six make one wheel unit of 120 per notch
    qint16 volume_steps = 0; // positive = louder
    int key_kind = 0;        // 0 none, 1 virtual key, 2 UTF-16 code unit
    quint16 key_code = 0;
    quint8 spare = 0;
};

// Type 3, 5 bytes: gesture code and a float parameter.
struct command_gesture : command
{
    enum { Type = 3 };
    int type() const override { return Type; }

    int gesture = 0;
    float parameter = std::numeric_limits<float>::quiet_NaN();
};

// Type 4: the local user clicked; widget_type 1 for an editable text field.
struct command_widgetclicked : command
{
    enum { Type = 4 };
    int type() const override { return Type; }

    int widget_type = 0;
    QByteArray text;
};

typedef std::shared_ptr<command> command_ptr;

struct packet
{
    quint32 sender_address = 0; // IPv4 of the peer; not on the wire
    quint16 sender_port = 0;    // not on the wire
    quint8 version = 0;
    quint16 header_word = 0;    // on the wire from version 3 on; carried, not interpreted
    QByteArray name;
    QByteArray id;
    int kind = 0;               // 0 for version 0 and 1 headers; the receiver is 1
    quint8 software_version = 0; // major in the high nibble, minor in the low one
    QVector<command_ptr> commands;

    // Fills a fresh packet; the caller checks reader::overrun() afterwards.
    void decode(reader &in);
    void encode(writer &out) const;
};

} // namespace packetizer

#endif // NOLU_PACKETIZER_H

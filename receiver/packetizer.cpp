#include "packetizer.h"

#include <cmath>

namespace packetizer {

namespace {

constexpr quint32 SignBit = 0x80000000u;
constexpr quint32 ExponentMask = 0xFFu;
constexpr quint32 MantissaMask = 0x7FFFFFu;
constexpr int MantissaBits = 23;
constexpr int ExponentBias = 127;
constexpr quint32 EncodedNaN = 0x7FFFFFFFu;
constexpr quint32 PositiveInfinity = 0x7F800000u;

// The mouse-update fields shared by the version 0/1 header and the type 2
// record; Reader is a reader or a record_reader.
template <typename Reader>
void readMouseFields(Reader &in, command_mouseupdate &update)
{
    quint16 dx = 0, dy = 0, wx = 0, wy = 0;
    quint8 left = 0, right = 0;
    qint8 volume = 0;
    in.read_uint16(dx).read_uint16(dy).read_uint8(left).read_uint8(right)
      .read_uint16(wx).read_uint16(wy).read_int8(volume);
    update.delta_x = qint16(dx);
    update.delta_y = qint16(dy);
    update.left_button = left;
    update.right_button = right;
    update.wheel_x = qint16(wx);
    update.wheel_y = qint16(wy);
    update.volume_steps = volume;
}

template <typename Reader>
void readKeyFields(Reader &in, command_mouseupdate &update)
{
    quint8 kind = 0, spare = 0;
    quint16 code = 0;
    in.read_uint8(kind).read_uint16(code).read_uint8(spare);
    update.key_kind = kind;
    update.key_code = code;
    update.spare = spare;
}

// Typed reads shared by reader and record_reader: assemble big-endian bytes,
// store only when the source is still healthy.
template <typename Source>
quint32 readBigEndian(Source &in, int bytes)
{
    if (in.has(bytes))
        return in.take_big_endian(bytes);
    // Short of bytes: byte by byte, so the overrun or error is marked as
    // every single read would mark it.
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | in.read_byte();
    return value;
}

template <typename Source>
bool healthy(const Source &in);
template <>
bool healthy(const reader &in) { return !in.overrun(); }
template <>
bool healthy(const record_reader &in) { return !in.error(); }

template <typename Source, typename Target>
void readInto(Source &in, int bytes, Target &target)
{
    const quint32 value = readBigEndian(in, bytes);
    if (healthy(in))
        target = Target(value);
}

template <typename Source>
void readLength(Source &in, quint32 &target)
{
    quint32 value = in.read_byte();
    if (value == 0xFF) {
        value = readBigEndian(in, 2);
        if (value == MediumLengthLimit)
            value = readBigEndian(in, 4);
    }
    if (healthy(in))
        target = value;
}

template <typename Source>
void readString(Source &in, QByteArray &target)
{
    quint32 length = 0;
    readLength(in, length);
    if (!healthy(in))
        return;
    if (in.has(qsizetype(length))) {
        target = in.take_bytes(qsizetype(length));
        return;
    }
    QByteArray bytes;
    // Never trust the announced length for the allocation: a datagram holds
    // at most 64 KiB, the prefix can claim 4 GiB.
    bytes.reserve(qsizetype(qMin<quint32>(length, 65536)));
    for (quint32 i = 0; i < length; ++i) {
        const char byte = char(in.read_byte());
        if (!healthy(in))
            return;
        bytes.append(byte);
    }
    target = bytes;
}

void writeMouseUpdate(writer &out, const command_mouseupdate &update, bool withRecordHeader)
{
    const bool withKey = update.key_kind != 0;
    if (withRecordHeader)
        out.write_uint8(command_mouseupdate::Type).write_length(withKey ? 15 : 11);
    out.write_uint16(quint16(update.delta_x))
       .write_uint16(quint16(update.delta_y))
       .write_uint8(quint8(update.left_button))
       .write_uint8(quint8(update.right_button))
       .write_uint16(quint16(update.wheel_x))
       .write_uint16(quint16(update.wheel_y))
       .write_uint8(quint8(update.volume_steps));
    if (withKey)
        out.write_uint8(quint8(update.key_kind)).write_uint16(update.key_code).write_uint8(update.spare);
}

} // namespace

float decode_float(quint32 bits)
{
    const bool negative = bits & SignBit;
    const int exponent = int((bits >> MantissaBits) & ExponentMask);
    const quint32 mantissa = bits & MantissaMask;
    double magnitude;
    if (exponent == int(ExponentMask)) {
        if (mantissa != 0)
            return std::numeric_limits<float>::quiet_NaN();
        magnitude = std::numeric_limits<double>::infinity();
    } else if (exponent == 0) {
        magnitude = std::ldexp(double(mantissa), -149);
    } else {
        magnitude = std::ldexp(double(mantissa + (1u << MantissaBits)), exponent - 150);
    }
    return float(negative ? -magnitude : magnitude);
}

quint32 encode_float(float value)
{
    if (std::isnan(value))
        return EncodedNaN;
    if (value == 0.0f)
        return 0; // negative zero too
    const quint32 sign = std::signbit(value) ? SignBit : 0;
    const double magnitude = std::fabs(double(value));
    if (std::isinf(magnitude))
        return sign | PositiveInfinity;

    int binaryExponent = 0;
    const double fraction = std::frexp(magnitude, &binaryExponent); // [0.5, 1)
    int biased = binaryExponent - 1 + ExponentBias;
    if (biased >= int(ExponentMask))
        return sign | PositiveInfinity;
    if (biased <= 0) {
        // Subnormal: the value in units of the smallest subnormal, 2^-149.
        const double units = std::nearbyint(std::ldexp(magnitude, 149));
        return sign | quint32(units); // rounding up to 2^23 lands on the smallest normal
    }
    double mantissa = std::nearbyint(std::ldexp(fraction * 2.0 - 1.0, MantissaBits));
    if (mantissa >= double(1u << MantissaBits)) {
        mantissa = 0;
        if (++biased >= int(ExponentMask))
            return sign | PositiveInfinity;
    }
    return sign | (quint32(biased) << MantissaBits) | quint32(mantissa);
}

reader::reader(const QByteArray &bytes)
    : data(bytes), size(bytes.size())
{
}

quint8 reader::read_byte()
{
    if (position < size)
        return quint8(data.at(position++));
    if (position == size)
        ++position;
    return 0;
}

quint32 reader::take_big_endian(int n)
{
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData()) + position;
    position += n;
    quint32 value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

QByteArray reader::take_bytes(qsizetype n)
{
    const QByteArray bytes = data.sliced(position, n);
    position += n;
    return bytes;
}

reader &reader::read_uint8(quint8 &target) { readInto(*this, 1, target); return *this; }

reader &reader::read_int8(qint8 &target)
{
    const quint8 raw = read_byte();
    if (!overrun())
        target = qint8(raw);
    return *this;
}

reader &reader::read_uint16(quint16 &target) { readInto(*this, 2, target); return *this; }
reader &reader::read_uint32(quint32 &target) { readInto(*this, 4, target); return *this; }

reader &reader::read_float(float &target)
{
    const quint32 bits = readBigEndian(*this, 4);
    if (!overrun())
        target = decode_float(bits);
    return *this;
}

reader &reader::read_length(quint32 &target) { readLength(*this, target); return *this; }
reader &reader::read_string(QByteArray &target) { readString(*this, target); return *this; }

record_reader::record_reader(reader &source, quint32 allowedBytes)
    : underlying(source), allowed(allowedBytes)
{
}

quint8 record_reader::read_byte()
{
    if (failed)
        return 0;
    if (allowed == 0) {
        failed = true;
        return 0;
    }
    --allowed;
    const quint8 byte = underlying.read_byte();
    if (underlying.overrun())
        failed = true;
    return byte;
}

quint32 record_reader::take_big_endian(int n)
{
    allowed -= quint32(n);
    return underlying.take_big_endian(n);
}

QByteArray record_reader::take_bytes(qsizetype n)
{
    allowed -= quint32(n);
    return underlying.take_bytes(n);
}

void record_reader::skip(quint32 n)
{
    for (quint32 i = 0; i < n && !failed; ++i)
        read_byte();
}

quint32 record_reader::left() const
{
    return quint32(qMin<qsizetype>(allowed, underlying.remaining()));
}

record_reader &record_reader::read_uint8(quint8 &target) { readInto(*this, 1, target); return *this; }

record_reader &record_reader::read_int8(qint8 &target)
{
    const quint8 raw = read_byte();
    if (!failed)
        target = qint8(raw);
    return *this;
}

record_reader &record_reader::read_uint16(quint16 &target) { readInto(*this, 2, target); return *this; }
record_reader &record_reader::read_uint32(quint32 &target) { readInto(*this, 4, target); return *this; }

record_reader &record_reader::read_float(float &target)
{
    const quint32 bits = readBigEndian(*this, 4);
    if (!failed)
        target = decode_float(bits);
    return *this;
}

record_reader &record_reader::read_length(quint32 &target) { readLength(*this, target); return *this; }
record_reader &record_reader::read_string(QByteArray &target) { readString(*this, target); return *this; }

writer &writer::write_uint8(quint8 value)
{
    out.append(char(value));
    return *this;
}

writer &writer::write_uint16(quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xFF));
    return *this;
}

writer &writer::write_uint32(quint32 value)
{
    return write_uint16(quint16(value >> 16)).write_uint16(quint16(value & 0xFFFF));
}

writer &writer::write_float(float value) { return write_uint32(encode_float(value)); }

writer &writer::write_length(quint32 value)
{
    if (value < ShortLengthLimit)
        return write_uint8(quint8(value));
    write_uint8(0xFF);
    if (value < MediumLengthLimit)
        return write_uint16(quint16(value));
    return write_uint16(0xFFFF).write_uint32(value);
}

writer &writer::write_string(const QByteArray &value)
{
    write_length(quint32(value.size()));
    out.append(value);
    return *this;
}

size_counter &size_counter::count_length(quint32 value)
{
    total += value < ShortLengthLimit ? 1 : value < MediumLengthLimit ? 3 : 7;
    return *this;
}

size_counter &size_counter::count_string(const QByteArray &value)
{
    count_length(quint32(value.size()));
    total += quint32(value.size());
    return *this;
}

void packet::decode(reader &in)
{
    in.read_uint8(version);
    if (version > 2)
        in.read_uint16(header_word);
    in.read_string(name).read_string(id);

    if (version < 2) {
        kind = 0;
        software_version = 0;
        if (in.at_end())
            return;
        auto update = std::make_shared<command_mouseupdate>();
        readMouseFields(in, *update);
        if (!in.at_end())
            readKeyFields(in, *update);
        if (!in.overrun())
            commands.append(update);
        return;
    }

    quint8 kindByte = 0;
    in.read_uint8(kindByte).read_uint8(software_version);
    kind = kindByte;

    while (!in.at_end() && !in.overrun()) {
        quint8 type = 0;
        quint32 length = 0;
        in.read_uint8(type).read_length(length);
        if (in.overrun())
            break;

        record_reader record(in, quint32(qMin<qsizetype>(length, in.remaining())));
        command_ptr created;
        switch (type) {
        case command_ispaired::Type:
            created = std::make_shared<command_ispaired>();
            break;
        case command_mouseupdate::Type: {
            auto update = std::make_shared<command_mouseupdate>();
            if (record.left() > 0) {
                readMouseFields(record, *update);
                if (record.left() > 0)
                    readKeyFields(record, *update);
            }
            created = update;
            break;
        }
        case command_gesture::Type: {
            auto gesture = std::make_shared<command_gesture>();
            quint8 code = 0;
            record.read_uint8(code).read_float(gesture->parameter);
            gesture->gesture = code;
            created = gesture;
            break;
        }
        case command_widgetclicked::Type: {
            auto click = std::make_shared<command_widgetclicked>();
            quint8 widgetType = 0;
            record.read_uint8(widgetType).read_string(click->text);
            click->widget_type = widgetType;
            created = click;
            break;
        }
        default:
            break;
        }

        if (created && !record.error() && record.left() == 0)
            commands.append(created);
        else
            record.skip(record.left());
    }
}

void packet::encode(writer &out) const
{
    out.write_uint8(version);
    if (version > 2)
        out.write_uint16(header_word);
    out.write_string(name).write_string(id);

    if (version < 2) {
        for (const command_ptr &c : commands) {
            if (c->type() == command_mouseupdate::Type) {
                writeMouseUpdate(out, static_cast<const command_mouseupdate &>(*c), false);
                break;
            }
        }
        return;
    }

    out.write_uint8(quint8(kind)).write_uint8(software_version);
    for (const command_ptr &c : commands) {
        switch (c->type()) {
        case command_ispaired::Type:
            out.write_uint8(command_ispaired::Type).write_length(0);
            break;
        case command_mouseupdate::Type:
            writeMouseUpdate(out, static_cast<const command_mouseupdate &>(*c), true);
            break;
        case command_gesture::Type: {
            const auto &gesture = static_cast<const command_gesture &>(*c);
            out.write_uint8(command_gesture::Type).write_length(5)
               .write_uint8(quint8(gesture.gesture)).write_float(gesture.parameter);
            break;
        }
        case command_widgetclicked::Type: {
            const auto &click = static_cast<const command_widgetclicked &>(*c);
            const quint32 length = 1 + size_counter().count_string(click.text).size();
            out.write_uint8(command_widgetclicked::Type).write_length(length)
               .write_uint8(quint8(click.widget_type)).write_string(click.text);
            break;
        }
        default:
            break;
        }
    }
}

} // namespace packetizer

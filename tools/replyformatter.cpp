#include "replyformatter.h"

#include "packetizer.h"

#include <cmath>

namespace {

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString quoted(const QByteArray &bytes)
{
    return QLatin1Char('"') + QString::fromUtf8(bytes) + QLatin1Char('"');
}

QString headerLine(const packetizer::packet &packet, const QString &from)
{
    QString line = QStringLiteral("reply from %1: name %2, id %3")
            .arg(from, quoted(packet.name), quoted(packet.id));
    // Kind and software version travel from version 2 on, the header word from 3 on.
    if (packet.version >= 2) {
        line += QStringLiteral(", kind %1").arg(packet.kind);
    }
    line += QStringLiteral(", protocol %1").arg(packet.version);
    if (packet.version >= 3)
        line += QStringLiteral(", header word 0x%1").arg(packet.header_word, 4, 16, QLatin1Char('0'));
    if (packet.version >= 2) {
        line += QStringLiteral(", software version %1.%2")
                .arg(packet.software_version >> 4).arg(packet.software_version & 0xF);
    }
    return line;
}

QString widgetType(int type)
{
    switch (type) {
    case 0: return QStringLiteral("other");
    case 1: return QStringLiteral("text field");
    default: return QStringLiteral("type %1").arg(type);
    }
}

QString recordLine(const packetizer::command &record)
{
    switch (record.type()) {
    case packetizer::command_ispaired::Type:
        return QStringLiteral("pairing confirmation");
    case packetizer::command_widgetclicked::Type: {
        const auto &click = static_cast<const packetizer::command_widgetclicked &>(record);
        QString line = QStringLiteral("widget click: ") + widgetType(click.widget_type);
        if (!click.text.isEmpty())
            line += QStringLiteral(", text ") + quoted(click.text);
        return line;
    }
    case packetizer::command_mouseupdate::Type: {
        const auto &update = static_cast<const packetizer::command_mouseupdate &>(record);
        QString line = QStringLiteral("mouse update: move %1 %2, buttons %3 %4, wheel %5 %6, volume %7")
                .arg(update.delta_x).arg(update.delta_y)
                .arg(update.left_button).arg(update.right_button)
                .arg(update.wheel_x).arg(update.wheel_y)
                .arg(update.volume_steps);
        if (update.key_kind != 0)
            line += QStringLiteral(", key kind %1 code 0x%2").arg(update.key_kind).arg(update.key_code, 4, 16, QLatin1Char('0'));
        return line;
    }
    case packetizer::command_gesture::Type: {
        const auto &gesture = static_cast<const packetizer::command_gesture &>(record);
        QString line = QStringLiteral("gesture %1").arg(gesture.gesture);
        if (!std::isnan(gesture.parameter))
            line += QStringLiteral(", parameter %1").arg(double(gesture.parameter));
        return line;
    }
    default:
        return QStringLiteral("record of type %1").arg(record.type());
    }
}

} // namespace

namespace ReplyFormatter {

QStringList describe(const QByteArray &datagram, const QString &from)
{
    packetizer::packet packet;
    packetizer::reader in(datagram);
    packet.decode(in);
    if (in.overrun()) {
        return { QStringLiteral("reply from %1: garbled, %2 bytes: %3")
                 .arg(from).arg(datagram.size()).arg(hex(datagram)) };
    }

    QStringList lines { headerLine(packet, from) };
    for (const packetizer::command_ptr &record : std::as_const(packet.commands))
        lines.append(QStringLiteral("  ") + recordLine(*record));
    if (packet.commands.isEmpty())
        lines.append(QStringLiteral("  no records"));

    // Encoding what was understood gives back the datagram unless the
    // decoder passed over something.
    QByteArray understood;
    packetizer::writer out(understood);
    packet.encode(out);
    if (understood != datagram)
        lines.append(QStringLiteral("  bytes: ") + hex(datagram));
    return lines;
}

} // namespace ReplyFormatter

#include "datagrambuilder.h"

DatagramBuilder::DatagramBuilder(const DeviceOptions &runOptions)
    : options(runOptions)
{
}

QVector<QByteArray> DatagramBuilder::build(const QVector<DeviceAction> &actions)
{
    datagrams.clear();
    pending = header();
    headerBytes = int(encode(pending).size());
    pendingBytes = headerBytes;
    leftButton = 0;
    rightButton = 0;

    for (const DeviceAction &action : actions) {
        switch (action.type) {
        case DeviceAction::Move: {
            auto update = mouseUpdate();
            update->delta_x = qint16(action.first);
            update->delta_y = qint16(action.second);
            add(update);
            break;
        }
        case DeviceAction::Button:
            (action.first == 0 ? leftButton : rightButton) = action.second;
            add(mouseUpdate());
            break;
        case DeviceAction::Scroll: {
            auto update = mouseUpdate();
            update->wheel_y = qint16(action.first);
            add(update);
            break;
        }
        case DeviceAction::Volume: {
            auto update = mouseUpdate();
            update->volume_steps = qint16(action.first);
            add(update);
            break;
        }
        case DeviceAction::Key: {
            auto update = mouseUpdate();
            update->key_kind = 1;
            update->key_code = quint16(action.first);
            add(update);
            break;
        }
        case DeviceAction::Text:
            for (const QChar unit : action.text) {
                auto update = mouseUpdate();
                update->key_kind = 2;
                update->key_code = unit.unicode();
                add(update);
            }
            break;
        case DeviceAction::Gesture: {
            auto gesture = std::make_shared<packetizer::command_gesture>();
            gesture->gesture = action.first;
            add(gesture);
            break;
        }
        case DeviceAction::Hello:
            flush();
            datagrams.append(datagram());
            break;
        case DeviceAction::Raw:
            flush();
            datagrams.append(action.bytes);
            break;
        }
    }
    flush();
    return datagrams;
}

QByteArray DatagramBuilder::datagram(const QVector<packetizer::command_ptr> &records) const
{
    packetizer::packet packet = header();
    packet.commands = records;
    return encode(packet);
}

packetizer::packet DatagramBuilder::header() const
{
    packetizer::packet packet;
    packet.version = quint8(options.protocol);
    packet.header_word = options.headerWord;
    packet.name = options.name;
    packet.id = options.id;
    packet.kind = options.kind;
    packet.software_version = options.softwareVersion;
    return packet;
}

std::shared_ptr<packetizer::command_mouseupdate> DatagramBuilder::mouseUpdate() const
{
    auto update = std::make_shared<packetizer::command_mouseupdate>();
    // Set both: a fresh record holds the right button.
    update->left_button = leftButton;
    update->right_button = rightButton;
    return update;
}

void DatagramBuilder::add(const packetizer::command_ptr &record)
{
    if (options.protocol < 2) {
        packetizer::packet single = header();
        single.commands.append(record);
        datagrams.append(encode(single));
        return;
    }

    packetizer::packet alone = header();
    alone.commands.append(record);
    const int recordBytes = int(encode(alone).size()) - headerBytes;
    if (!pending.commands.isEmpty() && pendingBytes + recordBytes > MaxDatagramBytes)
        flush();
    pending.commands.append(record);
    pendingBytes += recordBytes;
}

void DatagramBuilder::flush()
{
    if (pending.commands.isEmpty())
        return;
    datagrams.append(encode(pending));
    pending.commands.clear();
    pendingBytes = headerBytes;
}

QByteArray DatagramBuilder::encode(const packetizer::packet &packet)
{
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);
    return bytes;
}

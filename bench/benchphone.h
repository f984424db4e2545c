#ifndef NOLU_BENCH_BENCHPHONE_H
#define NOLU_BENCH_BENCHPHONE_H

#include "isolatedsettings.h"
#include "packetizer.h"
#include "receiver.h"

#include <QByteArray>

#include <memory>

// The paired phone of the latency benchmarks: the settings store, where
// pairing goes, kept in a folder of the benchmark's own, and the phone's
// datagrams.
namespace BenchPhone {

inline const QByteArray Id = "bench-phone";

// Call before the application object exists; the settings stay away from
// the user's for as long as the folder lives. The benchmarks drive X.
inline std::unique_ptr<IsolatedSettings> isolateSettings()
{
    auto settings = std::make_unique<IsolatedSettings>();
    qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("XRDP_SESSION");
    return settings;
}

// Call after the application object exists: pairs the phone in the
// settings store that the receiver reads.
inline void pair()
{
    Receiver::Device phone;
    phone.id = QString::fromLatin1(Id);
    phone.name = QStringLiteral("Bench phone");
    setPaired(phone, true);
}

// A mouse update from the phone, with a key part when keyKind is not 0
// (1 virtual key, 2 UTF-16 code unit).
inline QByteArray mouseUpdate(qint16 deltaX, int keyKind = 0, quint16 keyCode = 0)
{
    packetizer::packet packet;
    packet.version = 2;
    packet.name = "Bench phone";
    packet.id = Id;
    packet.kind = 2;
    packet.software_version = 0x32;
    auto update = std::make_shared<packetizer::command_mouseupdate>();
    update->delta_x = deltaX;
    update->right_button = 0;
    update->key_kind = keyKind;
    update->key_code = keyCode;
    packet.commands.append(update);
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);
    return bytes;
}

} // namespace BenchPhone

#endif // NOLU_BENCH_BENCHPHONE_H

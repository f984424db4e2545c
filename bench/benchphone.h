#ifndef NOLU_BENCH_BENCHPHONE_H
#define NOLU_BENCH_BENCHPHONE_H

#include "datagrambuilder.h"
#include "isolatedsettings.h"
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

// The one datagram of one action of the phone (a move, a typed character).
inline QByteArray datagram(const DeviceAction &action)
{
    DeviceOptions phone;
    phone.name = "Bench phone";
    phone.id = Id;
    phone.softwareVersion = 0x32;
    return DatagramBuilder(phone).build({ action }).constFirst();
}

} // namespace BenchPhone

#endif // NOLU_BENCH_BENCHPHONE_H

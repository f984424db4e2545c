// Speed of the wire codec on the datagrams the receiver sees most: a
// phone's mouse update on the way in, a pairing confirmation on the way out.

#include "datagrambuilder.h"
#include "packetizer.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray phoneDatagram()
{
    DeviceOptions phone;
    phone.name = QByteArrayLiteral("Pixel 7");
    phone.id = QByteArrayLiteral("a1b2c3d4e5f60718");
    phone.softwareVersion = 0x21;
    return DatagramBuilder(phone).build({ { DeviceAction::Move, 3, -2 } }).constFirst();
}

packetizer::packet decoded(const QByteArray &datagram)
{
    packetizer::packet packet;
    packetizer::reader in(datagram);
    packet.decode(in);
    return packet;
}

// The receiver's own reply, as a computer named DESKTOP-7QX2KLM sends it.
packetizer::packet confirmationPacket()
{
    packetizer::packet packet;
    packet.version = 2;
    packet.name = QByteArrayLiteral("DESKTOP-7QX2KLM");
    packet.id = packet.name;
    packet.kind = 1;
    packet.software_version = 0x32;
    packet.commands.append(std::make_shared<packetizer::command_ispaired>());
    return packet;
}

QByteArray encoded(const packetizer::packet &packet)
{
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);
    return bytes;
}

void decode(benchmark::State &state, const QByteArray &datagram)
{
    for (auto _ : state) {
        packetizer::packet packet;
        packetizer::reader in(datagram);
        packet.decode(in);
        benchmark::DoNotOptimize(packet.commands.data());
        if (in.overrun() || packet.commands.size() != 1) {
            state.SkipWithError("the datagram did not decode");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * datagram.size());
}

void encode(benchmark::State &state, const packetizer::packet &packet)
{
    qsizetype size = 0;
    for (auto _ : state) {
        QByteArray bytes;
        packetizer::writer out(bytes);
        packet.encode(out);
        benchmark::DoNotOptimize(bytes.data());
        size = bytes.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_DecodeMouseUpdate(benchmark::State &state) { decode(state, phoneDatagram()); }
void BM_DecodePairingConfirmation(benchmark::State &state) { decode(state, encoded(confirmationPacket())); }
void BM_EncodeMouseUpdate(benchmark::State &state) { encode(state, decoded(phoneDatagram())); }
void BM_EncodePairingConfirmation(benchmark::State &state) { encode(state, confirmationPacket()); }

} // namespace

BENCHMARK(BM_DecodeMouseUpdate);
BENCHMARK(BM_DecodePairingConfirmation);
BENCHMARK(BM_EncodeMouseUpdate);
BENCHMARK(BM_EncodePairingConfirmation);

BENCHMARK_MAIN();

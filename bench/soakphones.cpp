#include "soakphones.h"

#include "datagrambuilder.h"
#include "pairingreply.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// One wheel notch is 120 wheel units, and the receiver turns one device
// unit into six.
constexpr int ScrollPerNotch = 20;
constexpr int MinSleepUs = 100;
constexpr int HelloIntervalMs = 50; // while waiting for the first confirmation
const QString Letters = QStringLiteral("abcdefghijklmnopqrstuvwxyz");

// Sends `perSecond` a second on average; calls `send(n)` with the index of
// the next datagram; bounded catch-up after a stall of the sending thread.
template<typename Send>
void paced(int perSecond, const std::atomic<bool> &stopping, const std::atomic<bool> &pausing,
           std::atomic<bool> &idle, Send send)
{
    QElapsedTimer pace;
    pace.start();
    std::int64_t index = 0;
    std::int64_t due = 0;
    while (!stopping.load(std::memory_order_relaxed)) {
        if (pausing.load()) {
            idle.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            pace.restart();
            due = 0;
            continue;
        }
        idle.store(false);
        const std::int64_t target = pace.nsecsElapsed() / 1000 * perSecond / 1000000;
        if (due >= target) {
            // Until the next one is due: the benchmark's own threads take as
            // little of the machine as they can from the program measured.
            const std::int64_t dueAtUs = (due + 1) * 1000000 / perSecond;
            const std::int64_t waitUs = dueAtUs - pace.nsecsElapsed() / 1000;
            std::this_thread::sleep_for(std::chrono::microseconds(std::clamp<std::int64_t>(waitUs, MinSleepUs, 10000)));
            continue;
        }
        // A sender that fell far behind does not burst to catch up.
        if (target - due > perSecond / 10)
            due = target - 1;
        send(index++);
        ++due;
    }
    idle.store(true);
}

} // namespace

SentInput &SentInput::operator+=(const SentInput &other)
{
    moveX += other.moveX;
    moveY += other.moveY;
    clicks += other.clicks;
    wheelNotches += other.wheelNotches;
    characters += other.characters;
    datagrams += other.datagrams;
    return *this;
}

SoakPhone::SoakPhone(Kind kind, const QByteArray &id, quint16 port, int perSecond, bool drifting)
    : kind(kind), drifting(drifting), id(id), port(port), perSecond(perSecond)
{
}

SoakPhone::~SoakPhone()
{
    stop();
}

bool SoakPhone::start(int timeoutMs)
{
    worker = std::thread([this, timeoutMs] { run(timeoutMs); });
    while (state.load() == Starting)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return state.load() == Sending;
}

void SoakPhone::stop()
{
    stopping.store(true);
    if (worker.joinable())
        worker.join();
}

void SoakPhone::pause()
{
    pausing.store(true);
    while (worker.joinable() && !idle.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SoakPhone::resume()
{
    pausing.store(false);
}

SentInput SoakPhone::sent() const
{
    SentInput result;
    result.moveX = moveX.load();
    result.moveY = moveY.load();
    result.clicks = clicks.load();
    result.wheelNotches = notches.load() / ScrollPerNotch;
    result.characters = characters.load();
    result.datagrams = datagrams.load();
    return result;
}

void SoakPhone::run(int timeoutMs)
{
    QUdpSocket socket;
    if (!socket.bind(QHostAddress::LocalHost, 0)) {
        state.store(Failed);
        return;
    }
    DeviceOptions options;
    options.name = QByteArrayLiteral("Soak ") + id;
    options.id = id;
    options.softwareVersion = 0x32;
    DatagramBuilder builder(options);
    const auto one = [&](const DeviceAction &action) { return builder.build({ action }).constFirst(); };
    const QByteArray moveThere = one({ DeviceAction::Move, 3, 2 });
    const QByteArray moveBack = one({ DeviceAction::Move, -3, -2 });
    const QByteArray click = builder.build({ { DeviceAction::Button, 0, 1 }, { DeviceAction::Button, 0, 0 } })
                                 .constFirst();
    const QByteArray scroll = one({ DeviceAction::Scroll, ScrollPerNotch });
    QVector<QByteArray> letters;
    for (const QChar letter : Letters)
        letters.append(one({ DeviceAction::Text, 0, 0, QString(letter) }));

    const QByteArray hello = builder.datagram();
    const auto readConfirmations = [&] {
        while (socket.hasPendingDatagrams()) {
            if (isPairingConfirmation(socket.receiveDatagram().data()))
                confirmed.fetch_add(1);
        }
    };
    if (kind != Hello) {
        QElapsedTimer waited;
        waited.start();
        while (confirmed.load() == 0 && waited.elapsed() < timeoutMs) {
            socket.writeDatagram(hello, QHostAddress::LocalHost, port);
            if (socket.waitForReadyRead(HelloIntervalMs))
                readConfirmations();
        }
        if (confirmed.load() == 0) {
            state.store(Failed);
            return;
        }
    }
    state.store(Sending);

    const auto send = [&](const QByteArray &datagram) {
        if (socket.writeDatagram(datagram, QHostAddress::LocalHost, port) != datagram.size())
            return false;
        datagrams.fetch_add(1);
        return true;
    };
    paced(perSecond, stopping, pausing, idle, [&](std::int64_t index) {
        // Of every ten datagrams of a mixed phone: six moves, a click, a
        // notch of the wheel and two letters.
        const int slot = kind == Fast ? int(index % 2) : int(index % 10);
        if (kind == Hello) {
            send(hello);
        } else if (slot < 6) {
            if (send(slot % 2 == 0 || drifting ? moveThere : moveBack)) {
                moveX.fetch_add(3);
                moveY.fetch_add(2);
            }
        } else if (slot == 6) {
            if (send(click))
                clicks.fetch_add(1);
        } else if (slot == 7) {
            if (send(scroll))
                notches.fetch_add(ScrollPerNotch);
        } else {
            if (send(letters.at(int((index / 10 * 2 + slot) % letters.size()))))
                characters.fetch_add(1);
        }
        // The receiver confirms the pairing about once a second.
        readConfirmations();
    });
}

namespace {

// Distinct for every index below 2^32 (an odd multiplier is a bijection).
QByteArray spoofedId(std::int64_t index)
{
    const quint32 scrambled = quint32(index) * 2654435761u;
    return QByteArrayLiteral("spoof-") + QByteArray::number(scrambled, 16).rightJustified(8, '0');
}

} // namespace

SpoofingSender::SpoofingSender(quint16 port, int idsPerMinute) : port(port), perMinute(idsPerMinute) {}

SpoofingSender::~SpoofingSender()
{
    stop();
}

void SpoofingSender::start()
{
    worker = std::thread([this] {
        QUdpSocket socket;
        socket.bind(QHostAddress::LocalHost, 0);
        std::atomic<bool> neverPaused { false };
        std::atomic<bool> idle { false };
        paced(std::max(1, perMinute / 60), stopping, neverPaused, idle, [&](std::int64_t index) {
            DeviceOptions spoofed;
            spoofed.id = spoofedId(index);
            spoofed.name = QByteArrayLiteral("Spoofed ") + spoofed.id;
            spoofed.softwareVersion = 0x32;
            const QByteArray hello = DatagramBuilder(spoofed).datagram();
            if (socket.writeDatagram(hello, QHostAddress::LocalHost, port) == hello.size())
                count.fetch_add(1);
            // The receiver does not answer an unpaired id; nothing to read.
        });
    });
}

void SpoofingSender::stop()
{
    stopping.store(true);
    if (worker.joinable())
        worker.join();
}

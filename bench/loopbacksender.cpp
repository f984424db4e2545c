#include "loopbacksender.h"

#include "datagrambuilder.h"
#include "pairingreply.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// How often the sender asks whether it is paired while the receiver starts.
constexpr int HelloIntervalMs = 50;
// A paced sender catches up in bursts this far apart.
constexpr int PaceSleepUs = 200;

class ThreadSender : public LoopbackSender
{
public:
    ThreadSender(const LoopbackPhone &who, int datagramsPerSecond) : phone(who), perSecond(datagramsPerSecond) {}
    ~ThreadSender() override { stop(); }

    bool start(int timeoutMs) override
    {
        worker = std::thread([this, timeoutMs] { run(timeoutMs); });
        while (state.load() == Starting)
            std::this_thread::yield();
        return state.load() == Sending;
    }

    void stop() override
    {
        stopping.store(true);
        if (worker.joinable())
            worker.join();
    }

    std::int64_t sent() const override { return count.load(std::memory_order_relaxed); }
    QString description() const override { return QStringLiteral("a thread of this program"); }

private:
    enum State { Starting, Sending, Failed };

    void run(int timeoutMs)
    {
        QUdpSocket socket;
        if (!socket.bind(QHostAddress::LocalHost, 0)) {
            state.store(Failed);
            return;
        }
        DeviceOptions options;
        options.name = phone.name;
        options.id = phone.id;
        DatagramBuilder builder(options);
        const QByteArray hello = builder.datagram();
        const QByteArray moveBytes = builder.build({ { DeviceAction::Move, 1, 0 } }).constFirst();

        QElapsedTimer waited;
        waited.start();
        bool paired = false;
        while (!paired && waited.elapsed() < timeoutMs) {
            socket.writeDatagram(hello, QHostAddress::LocalHost, phone.port);
            if (socket.waitForReadyRead(HelloIntervalMs)) {
                while (socket.hasPendingDatagrams())
                    paired = paired || isPairingConfirmation(socket.receiveDatagram().data());
            }
        }
        if (!paired) {
            state.store(Failed);
            return;
        }

        state.store(Sending);
        std::int64_t sentHere = 0;
        QElapsedTimer pace;
        pace.start();
        while (!stopping.load(std::memory_order_relaxed)) {
            if (perSecond > 0 && sentHere >= pace.nsecsElapsed() / 1000 * perSecond / 1000000) {
                std::this_thread::sleep_for(std::chrono::microseconds(PaceSleepUs));
                continue;
            }
            if (socket.writeDatagram(moveBytes, QHostAddress::LocalHost, phone.port) == moveBytes.size())
                count.store(++sentHere, std::memory_order_relaxed);
            // Confirmations keep coming once every 900 ms; drop them.
            if ((sentHere & 0xFFF) == 0) {
                while (socket.hasPendingDatagrams())
                    socket.receiveDatagram();
            }
        }
    }

    const LoopbackPhone phone;
    const int perSecond;
    std::thread worker;
    std::atomic<int> state { Starting };
    std::atomic<bool> stopping { false };
    std::atomic<std::int64_t> count { 0 };
};

class DeviceSender : public LoopbackSender
{
public:
    DeviceSender(const LoopbackPhone &who, const QString &path) : phone(who), program(path) {}
    ~DeviceSender() override { stop(); }

    bool start(int timeoutMs) override
    {
        const QStringList identity { QStringLiteral("--port"), QString::number(phone.port),
                                     QStringLiteral("--name"), QString::fromUtf8(phone.name),
                                     QStringLiteral("--id"), QString::fromUtf8(phone.id) };
        QElapsedTimer waited;
        waited.start();
        bool paired = false;
        while (!paired && waited.elapsed() < timeoutMs) {
            QProcess hello;
            hello.setStandardOutputFile(QProcess::nullDevice());
            hello.setStandardErrorFile(QProcess::nullDevice());
            hello.start(program, identity + QStringList { QStringLiteral("--replies"), QStringLiteral("1"),
                                                          QStringLiteral("--wait"), QString::number(HelloIntervalMs * 4),
                                                          QStringLiteral("hello") });
            paired = hello.waitForFinished(timeoutMs) && hello.exitStatus() == QProcess::NormalExit
                    && hello.exitCode() == 0;
        }
        if (!paired)
            return false;

        blaster.setStandardOutputFile(QProcess::nullDevice());
        blaster.setStandardErrorFile(QProcess::nullDevice());
        blaster.start(program, identity + QStringList { QStringLiteral("--repeat"), QStringLiteral("2000000000"),
                                                        QStringLiteral("--wait"), QStringLiteral("0"),
                                                        QStringLiteral("move"), QStringLiteral("1"), QStringLiteral("0") });
        return blaster.waitForStarted();
    }

    void stop() override
    {
        if (blaster.state() == QProcess::NotRunning)
            return;
        blaster.terminate();
        if (!blaster.waitForFinished(5000)) {
            blaster.kill();
            blaster.waitForFinished();
        }
    }

    std::int64_t sent() const override { return -1; }
    QString description() const override { return QStringLiteral("nolu-device"); }

private:
    const LoopbackPhone phone;
    const QString program;
    QProcess blaster;
};

} // namespace

std::unique_ptr<LoopbackSender> createThreadSender(const LoopbackPhone &phone, int perSecond)
{
    return std::make_unique<ThreadSender>(phone, perSecond);
}

std::unique_ptr<LoopbackSender> createDeviceSender(const LoopbackPhone &phone, const QString &program)
{
    return std::make_unique<DeviceSender>(phone, program);
}

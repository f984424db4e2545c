#ifndef NOLU_RECEIVER_H
#define NOLU_RECEIVER_H

#include "heardstatistics.h"
#include "interactionlistenerbase.h"
#include "ph.h"

#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QThread>

#include <limits>
#include <memory>

class ClockTimer;
class MonotonicClock;
class PairedDevices;
class QUdpSocket;

namespace Input { class System; enum class Availability; }
namespace packetizer { struct packet; struct command_mouseupdate; }

// The network side: owns the UDP socket in its own thread, keeps the registry
// of the paired devices and of the unpaired ones heard lately, confirms
// pairing to paired devices and turns their commands into input on this
// desktop.
class Receiver : public QThread
{
    Q_OBJECT

public:
    static constexpr quint16 DefaultPort = 12455;
    // Unpaired records beyond this many make room by evicting the one
    // silent longest, so spoofed ids cannot grow the registry without bound.
    // Paired devices are never evicted. Far more phones than any one network
    // holds, and few enough that the window lists them all without a stall.
    static constexpr int MaxUnpairedDevices = 64;

    // An elapsed-time mark in milliseconds of the receiver's clock; Never
    // counts as longer ago than any threshold.
    static constexpr qint64 Never = std::numeric_limits<qint64>::min();

    struct Device
    {
        QString id;
        int kind = 0;          // latest non-zero kind the device sent
        QString name;
        bool online = false;
        qint64 lastReply = Never; // last pairing confirmation sent
        qint64 lastSeen = Never;  // last accepted datagram
        QHostAddress address;
        quint16 port = 0;
        quint64 datagrams = 0;    // accepted datagrams since start, for the device's rate
    };
    // Ordered by id, code unit by code unit.
    typedef QMap<QString, Device> DeviceList;

    // The window is told of registry changes at most once per this many
    // milliseconds; the first change after a quiet spell goes at once.
    static constexpr qint64 ListChangeIntervalMs = 250;

    Receiver();
    // For callers that need another port, input system or clock; null
    // pointers select the defaults.
    Receiver(quint16 port, std::shared_ptr<Input::System> inputSystem,
             std::shared_ptr<const MonotonicClock> clock);
    ~Receiver() override;

    DeviceList deviceList();
    bool anyDeviceOnline();
    // Milliseconds of the clock that the devices' marks use.
    qint64 elapsedMs() const;
    quint16 listenPort() const { return port; }

    // Whether the port is bound; safe from any thread.
    struct Listening
    {
        enum State { Starting, Bound, Failed };
        State state = Starting;
        QString error; // the system's reason when Failed
    };
    Listening listening() const;
    // Every datagram since start, refused ones included; safe from any thread.
    HeardStatistics heard() const;
    // Whether device commands reach the desktop; safe from any thread.
    Input::Availability inputAvailability() const;

Q_SIGNALS:
    void deviceListChanged(Receiver::DeviceList deviceList);
    void communicationError(QString message);
    // inputAvailability() has changed; emitted from whichever thread learnt it.
    void inputAvailabilityChanged();

public Q_SLOTS:
    void onClicked(bool wasMe, InteractionListenerBase::WidgetType type, QPoint point);
    void onKeyPressed(bool wasMe, uint keyCode, QChar keyChar);

    void postMouseButton(uint n, bool down);
    void postMouseMovement(int delta_x, int delta_y);
    void postScrollWheel(int delta_x, int delta_y);
    void postUnicodeKey(uint keyCodePoint);
    void postScancodeKey(uint scancode, bool released, bool alternate, bool special);
    void postVirtualKey(PH::VirtualKey vkey);
    void postGesture(PH::GestureKind gesture, float parameter = std::numeric_limits<float>::quiet_NaN());

protected:
    void run() override;

private Q_SLOTS:
    void offlineVanishedDevices();
    void onReadyRead();
    void winAltTabTimeout();
    void onPairingChanged();
    void onListChangeDue();

private:
    // Milliseconds; see the rules where they are used.
    static constexpr qint64 AddressChangeGuardMs = 500;
    static constexpr qint64 PairingReplyIntervalMs = 900;
    static constexpr qint64 OfflineAfterMs = 5100;
    static constexpr int OfflineSweepIntervalMs = 1000;
    static constexpr int AltTabTimeoutMs = 1500;
    static constexpr int MaxDatagramsPerPass = 64;
    static constexpr int MaxDatagramSize = 65536; // above any UDP payload
    static constexpr int ReceiveBufferBytes = 2 * 1024 * 1024; // the socket's, in the kernel
    // Scan codes held down at once that are remembered for their release;
    // a keyboard never holds this many.
    static constexpr int MaxHeldScanCodes = 64;

    void processDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort);
    void noteHeard(quint32 sender, qint64 at, HeardStatistics::Outcome outcome);
    bool updateDevice(const packetizer::packet &packet);
    void evictUnpaired(const QString &keep);
    void noteListChanged();
    void emitList();
    packetizer::packet newPacket(quint32 address, quint16 port) const;
    void sendPacket(const packetizer::packet &packet);
    void sendToPairedDevices(const packetizer::packet &packet, int kind);
    static QByteArray computerName();

    void applyMouseUpdate(const packetizer::command_mouseupdate &update);
    void switchWindow(bool forward);
    bool typeAsciiKey(uint key);
    static quint16 virtualKeyCode(PH::VirtualKey vkey);
    void closeScreenSaver();
    void releaseHeldInput();
    bool holdsInput() const;

    qint64 now() const;
    static bool longerAgoThan(qint64 mark, qint64 now, qint64 ms);

    QMutex mutex;
    // Guards heardSoFar and listenState, which the window reads on demand.
    mutable QMutex statisticsMutex;
    HeardStatistics heardSoFar;
    Listening listenState;
    QUdpSocket *socket = nullptr;
    QByteArray datagramBuffer; // receiver thread only; holds any datagram whole
    DeviceList devices;
    // These run on `clock`, as do the rules they serve.
    std::unique_ptr<ClockTimer> offlineTimer;
    int lastLeftButton = 0;
    int lastRightButton = 0;
    int wheelRemainder = 0;
    std::unique_ptr<ClockTimer> altTabTimer;
    bool altTabActive = false;

    PairedDevices *pairedDevices = nullptr;
    // The paired device whose datagram last left a button or the window
    // switch held: its going away releases them.
    QString inputHolder;
    quint64 presses = 0; // button downs and window-switch steps so far
    std::unique_ptr<ClockTimer> listChangeTimer; // on `clock` as well
    qint64 listEmittedAt = Never;
    // Scan codes pressed and not yet released, with the extended flag in
    // bit 16. Guarded by heldKeysMutex: the GUI thread presses them.
    QMutex heldKeysMutex;
    QSet<quint32> heldScanCodes;

    const quint16 port;
    const std::shared_ptr<Input::System> inputSystem;
    const std::shared_ptr<const MonotonicClock> clock;
};

Q_DECLARE_METATYPE(Receiver::DeviceList)

// Pairing lives in the settings store, not in the registry: a device is
// paired while the group "pairedDevices" holds a non-empty name for its id.
bool isPaired(const Receiver::Device &device);
void setPaired(const Receiver::Device &device, bool paired);

#endif // NOLU_RECEIVER_H

#include "receiver.h"

#include "computername.h"
#include "inputsystem.h"
#include "inputsystemfactory.h"
#include "monotonicclock.h"
#include "noluversion.h"
#include "packetizer.h"
#include "paireddevices.h"
#include "pairingkey.h"
#include "sessionhelpers.h"
#include "settingsfilelock.h"

#include <QMutexLocker>
#include <QSettings>
#include <QUdpSocket>

namespace {

const QString PairedDevicesGroup = QStringLiteral("pairedDevices");

// What the receiver says of itself in every packet it sends.
constexpr quint8 OwnProtocolVersion = 2;
constexpr int OwnKind = 1;
constexpr quint8 OwnSoftwareVersion = NoluVersion::Code;

} // namespace

bool isPaired(const Receiver::Device &device)
{
    const QString key = PairingKey::fromId(device.id);
    if (key.isEmpty())
        return false;
    QSettings settings;
    return !settings.value(PairedDevicesGroup + QLatin1Char('/') + key).toString().isEmpty();
}

void setPaired(const Receiver::Device &device, bool paired)
{
    const QString key = PairingKey::fromId(device.id);
    if (key.isEmpty())
        return; // an id the store cannot hold exactly is never paired
    {
        QSettings settings;
        if (paired)
            settings.setValue(PairedDevicesGroup + QLatin1Char('/') + key, device.name);
        else
            settings.remove(PairedDevicesGroup + QLatin1Char('/') + key);
    }
    PairedDevices::noteStoreWritten();
}

Receiver::Receiver()
    : Receiver(DefaultPort, nullptr, nullptr)
{
}

Receiver::Receiver(quint16 listenPort, std::shared_ptr<Input::System> input,
                   std::shared_ptr<const MonotonicClock> elapsedClock)
    : port(listenPort)
    , inputSystem(input ? std::move(input) : createInputSystem())
    , clock(elapsedClock ? std::move(elapsedClock) : systemMonotonicClock())
{
    // The first write of the settings comes next; one instance runs.
    SettingsFileLock::removeAbandoned(QSettings().fileName());
    PairedDevices::migrateStore();
    const QMap<QString, QString> paired = PairedDevices::readStore();
    for (auto it = paired.cbegin(); it != paired.cend(); ++it) {
        Device device;
        device.id = it.key();
        device.name = it.value();
        devices.insert(device.id, device);
    }
    pairedDevices = new PairedDevices(this);
    connect(pairedDevices, &PairedDevices::pairingChanged, this, &Receiver::onPairingChanged, Qt::DirectConnection);
    inputSystem->setAvailabilityListener([this] { Q_EMIT inputAvailabilityChanged(); });
    moveToThread(this);
}

Receiver::~Receiver()
{
    inputSystem->setAvailabilityListener({});
    quit();
    wait();
}

Receiver::DeviceList Receiver::deviceList()
{
    QMutexLocker locker(&mutex);
    return devices;
}

bool Receiver::anyDeviceOnline()
{
    QMutexLocker locker(&mutex);
    for (const Device &device : std::as_const(devices)) {
        if (device.online)
            return true;
    }
    return false;
}

qint64 Receiver::elapsedMs() const
{
    return now();
}

Receiver::Listening Receiver::listening() const
{
    QMutexLocker locker(&statisticsMutex);
    return listenState;
}

HeardStatistics Receiver::heard() const
{
    QMutexLocker locker(&statisticsMutex);
    return heardSoFar;
}

void Receiver::noteHeard(quint32 sender, qint64 at, HeardStatistics::Outcome outcome)
{
    QMutexLocker locker(&statisticsMutex);
    heardSoFar.record(sender, at, outcome);
}

Input::Availability Receiver::inputAvailability() const
{
    return inputSystem->availability();
}

void Receiver::run()
{
    socket = new QUdpSocket;
    datagramBuffer.resize(MaxDatagramSize);
    // Exclusively: with the port shared, a second user's receiver on this
    // machine would get some of the phones' datagrams, and with them the
    // control of another desktop. The second one fails here instead.
    const bool bound = socket->bind(QHostAddress::AnyIPv4, port, QUdpSocket::DontShareAddress);
    {
        QMutexLocker locker(&statisticsMutex);
        listenState.state = bound ? Listening::Bound : Listening::Failed;
        listenState.error = bound ? QString() : socket->errorString();
    }
    if (!bound)
        Q_EMIT communicationError(tr("Cannot listen for incoming network packets."));
    // The system's default buffer (208 KiB on Linux, less on Windows) holds
    // about 150 ms of five busy phones: a receiver thread kept off the CPU
    // that long on a loaded machine lost datagrams in the kernel. The
    // system may cap the size (net.core.rmem_max on Linux).
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
    connect(socket, &QUdpSocket::readyRead, this, &Receiver::onReadyRead, Qt::DirectConnection);

    // The sweep runs only while some device is online: an idle receiver
    // must not wake the machine once a second for nothing.
    offlineTimer = clock->createTimer(ClockTimer::Repeating);
    connect(offlineTimer.get(), &ClockTimer::timeout, this, &Receiver::offlineVanishedDevices, Qt::DirectConnection);

    altTabTimer = clock->createTimer(ClockTimer::SingleShot);
    connect(altTabTimer.get(), &ClockTimer::timeout, this, &Receiver::winAltTabTimeout, Qt::DirectConnection);

    listChangeTimer = clock->createTimer(ClockTimer::SingleShot);
    connect(listChangeTimer.get(), &ClockTimer::timeout, this, &Receiver::onListChangeDue, Qt::DirectConnection);

    pairedDevices->watch();

    exec();

    pairedDevices->unwatch();
    releaseHeldInput();
    listChangeTimer.reset();
    altTabTimer.reset();
    offlineTimer.reset();
    delete socket;
    socket = nullptr;
    datagramBuffer = QByteArray();
}

void Receiver::onReadyRead()
{
    // Outside the console session the desktop belongs to a remote user:
    // datagrams are read and dropped so that the loop always gets back to
    // the event loop and the socket's buffer cannot fill up.
    //
    // A pass handles a bounded number of datagrams: a sender that floods the
    // port must not starve the timers, or a window switch would keep Alt held.
    // The socket reports the rest at the next turn of the event loop.
    //
    // Each datagram is read straight into one buffer that fits the largest,
    // with a single call: asking for its size first would cost a second
    // call into the kernel on every move.
    const bool console = isConsoleSession();
    for (int handled = 0; handled < MaxDatagramsPerPass && socket->hasPendingDatagrams(); ++handled) {
        QHostAddress sender;
        quint16 senderPort = 0;
        const qint64 size = socket->readDatagram(datagramBuffer.data(), datagramBuffer.size(), &sender, &senderPort);
        if (!console || size < 0)
            continue;
        processDatagram(QByteArray::fromRawData(datagramBuffer.constData(), qsizetype(size)), sender, senderPort);
    }
}

void Receiver::processDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort)
{
    if (sender.protocol() != QAbstractSocket::IPv4Protocol)
        return;

    packetizer::packet packet;
    packet.sender_address = sender.toIPv4Address();
    packet.sender_port = senderPort;
    packetizer::reader in(datagram);
    packet.decode(in);
    if (in.overrun()) {
        noteHeard(packet.sender_address, now(), HeardStatistics::Outcome::Unreadable);
        return;
    }

    pairedDevices->refreshIfWritten();
    if (!updateDevice(packet))
        return;

    const QString id = QString::fromLatin1(packet.id);
    const quint64 pressesBefore = presses;
    for (const packetizer::command_ptr &command : std::as_const(packet.commands)) {
        switch (command->type()) {
        case packetizer::command_mouseupdate::Type:
            applyMouseUpdate(static_cast<const packetizer::command_mouseupdate &>(*command));
            break;
        case packetizer::command_gesture::Type: {
            const auto &gesture = static_cast<const packetizer::command_gesture &>(*command);
            postGesture(PH::GestureKind(gesture.gesture), gesture.parameter);
            break;
        }
        default:
            break;
        }
    }
    if (presses != pressesBefore && holdsInput())
        inputHolder = id;
}

bool Receiver::updateDevice(const packetizer::packet &packet)
{
    const QString id = QString::fromLatin1(packet.id);
    const QString name = QString::fromLatin1(packet.name);
    const QHostAddress sender(packet.sender_address);
    const qint64 at = now();

    bool changed = false;
    bool confirmationDue = false;
    bool paired = false;
    bool cameOnline = false;
    DeviceList copy;
    {
        QMutexLocker locker(&mutex);
        auto it = devices.find(id);
        if (it == devices.end()) {
            Device device;
            device.id = id;
            device.address = sender;
            device.port = packet.sender_port;
            it = devices.insert(id, device);
            changed = true;
            if (devices.size() > MaxUnpairedDevices)
                evictUnpaired(id);
        } else if (it->address != sender) {
            // A device that just spoke from one address cannot also be at
            // another: a second sender with a borrowed id is ignored until
            // the first has been quiet for a moment.
            if (!longerAgoThan(it->lastSeen, at, AddressChangeGuardMs)) {
                locker.unlock();
                noteHeard(packet.sender_address, at, HeardStatistics::Outcome::AddressRefused);
                return false;
            }
            it->address = sender;
            changed = true;
        }
        Device &device = *it;
        device.lastSeen = at;
        ++device.datagrams;
        if (device.name != name) {
            device.name = name;
            changed = true;
        }
        if (!device.online) {
            device.online = true;
            changed = true;
            cameOnline = true;
        }
        if (packet.kind != 0 && packet.kind != device.kind) {
            device.kind = packet.kind;
            changed = true;
        }
        if (device.port != packet.sender_port) {
            device.port = packet.sender_port;
            changed = true;
        }
        paired = pairedDevices->contains(id);
        if (paired && longerAgoThan(device.lastReply, at, PairingReplyIntervalMs)) {
            device.lastReply = at;
            confirmationDue = true;
        }
    }

    noteHeard(packet.sender_address, at, HeardStatistics::Outcome::Accepted);
    if (cameOnline && offlineTimer && !offlineTimer->isActive())
        offlineTimer->start(OfflineSweepIntervalMs);
    if (confirmationDue) {
        packetizer::packet reply = newPacket(packet.sender_address, packet.sender_port);
        reply.commands.append(std::make_shared<packetizer::command_ispaired>());
        sendPacket(reply);
    }
    if (changed)
        noteListChanged();
    return paired;
}

// Called with mutex held. A new id has just been inserted; it is the
// newest, so it is not the one to go.
void Receiver::evictUnpaired(const QString &keep)
{
    int unpaired = 0;
    auto victim = devices.end();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it.key() == keep || pairedDevices->contains(it.key()))
            continue;
        ++unpaired;
        // Offline before online, then the longest silent; Never sorts first.
        if (victim == devices.end() || (victim->online && !it->online)
            || (victim->online == it->online && it->lastSeen < victim->lastSeen))
            victim = it;
    }
    if (unpaired >= MaxUnpairedDevices && victim != devices.end())
        devices.erase(victim);
}

// The window redraws its whole list for every change: under a flood of new
// ids it must hear of them in bundles, not one by one.
void Receiver::noteListChanged()
{
    if (listChangeTimer && listChangeTimer->isActive())
        return; // the due list will carry this change too
    const qint64 at = now();
    if (!listChangeTimer || longerAgoThan(listEmittedAt, at, ListChangeIntervalMs - 1)) {
        listEmittedAt = at;
        emitList();
        return;
    }
    // Due when the interval since the last list is over, not a whole
    // interval from now.
    listChangeTimer->start(int(ListChangeIntervalMs - (at - listEmittedAt)));
}

void Receiver::onListChangeDue()
{
    listEmittedAt = now();
    emitList();
}

void Receiver::emitList()
{
    DeviceList copy;
    {
        QMutexLocker locker(&mutex);
        copy = devices;
    }
    Q_EMIT deviceListChanged(copy);
}

void Receiver::onPairingChanged()
{
    if (!inputHolder.isEmpty() && !pairedDevices->contains(inputHolder))
        releaseHeldInput();
}

void Receiver::offlineVanishedDevices()
{
    pairedDevices->refresh();
    const qint64 at = now();
    bool flipped = false;
    bool holderLeft = false;
    bool anyOnline = false;
    {
        QMutexLocker locker(&mutex);
        for (Device &device : devices) {
            const bool online = !longerAgoThan(device.lastSeen, at, OfflineAfterMs);
            if (online != device.online) {
                device.online = online;
                flipped = true;
                holderLeft = holderLeft || (!online && device.id == inputHolder);
            }
            anyOnline = anyOnline || online;
        }
    }
    if (!anyOnline && offlineTimer)
        offlineTimer->stop();
    if (holderLeft)
        releaseHeldInput();
    if (flipped)
        noteListChanged();
}

void Receiver::onClicked(bool wasMe, InteractionListenerBase::WidgetType type, QPoint point)
{
    Q_UNUSED(wasMe);
    Q_UNUSED(point);
    packetizer::packet notice = newPacket(0, 0);
    auto click = std::make_shared<packetizer::command_widgetclicked>();
    click->widget_type = type == InteractionListenerBase::TextInput ? 1 : 0;
    notice.commands.append(click);
    sendToPairedDevices(notice, 2);
}

void Receiver::onKeyPressed(bool wasMe, uint keyCode, QChar keyChar)
{
    Q_UNUSED(wasMe);
    Q_UNUSED(keyCode);
    Q_UNUSED(keyChar);
}

packetizer::packet Receiver::newPacket(quint32 address, quint16 peerPort) const
{
    packetizer::packet packet;
    packet.sender_address = address;
    packet.sender_port = peerPort;
    packet.version = OwnProtocolVersion;
    packet.name = computerName();
    packet.id = packet.name;
    packet.kind = OwnKind;
    packet.software_version = OwnSoftwareVersion;
    return packet;
}

void Receiver::sendPacket(const packetizer::packet &packet)
{
    if (!socket)
        return;
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);
    socket->writeDatagram(bytes, QHostAddress(packet.sender_address), packet.sender_port);
}

void Receiver::sendToPairedDevices(const packetizer::packet &packet, int kind)
{
    if (!socket)
        return;
    QByteArray bytes;
    packetizer::writer out(bytes);
    packet.encode(out);
    // Only this thread changes the registry, so reading it here needs no lock.
    for (const Device &device : std::as_const(devices)) {
        if (device.online && device.kind == kind && pairedDevices->contains(device.id))
            socket->writeDatagram(bytes, device.address, device.port);
    }
}

QByteArray Receiver::computerName()
{
    return QByteArray::fromStdString(computerNameUtf8());
}

qint64 Receiver::now() const
{
    return clock->elapsedMs();
}

bool Receiver::longerAgoThan(qint64 mark, qint64 at, qint64 ms)
{
    return mark == Never || at - mark > ms;
}

#include "windowinformationchannel.h"

#include "channelsystemfactory.h"

#include <QMetaObject>

namespace Rdp {

namespace {

// After a failed read the reader pauses before it reads again, so that a
// channel that fails at once (a closed peer) does not spin a core until the
// disconnect is handled. It looks at the stop flag in these steps.
constexpr unsigned long FailedReadPauseStepMs = 50;
constexpr unsigned long FailedReadPauseMs = ReadTimeoutMs;

// The client's requests wait in the GUI thread's event queue until the
// window takes them. A client that sends faster than the window types would
// grow that queue without end, so the reader stops reading while this many
// are still on their way; the rest waits in the channel.
constexpr int MaxUndeliveredRequests = 64;
constexpr unsigned long UndeliveredWaitStepMs = 5;

} // namespace

WindowInformationChannel::WindowInformationChannel()
    : WindowInformationChannel(createChannelSystem())
{
}

WindowInformationChannel::WindowInformationChannel(std::shared_ptr<ChannelSystem> system,
                                                   std::shared_ptr<const MonotonicClock> clock)
    : m_system(std::move(system))
    , m_asksClient(!m_system->reportsClientPresence())
    , m_clock(clock ? std::move(clock) : systemMonotonicClock())
    , m_retryTimer(m_clock->createTimer(ClockTimer::SingleShot))
    , m_announceTimer(m_clock->createTimer(ClockTimer::Repeating))
    , m_silenceTimer(m_clock->createTimer(ClockTimer::SingleShot))
{
    connect(m_retryTimer.get(), &ClockTimer::timeout, this, &WindowInformationChannel::retry);
    connect(m_announceTimer.get(), &ClockTimer::timeout, this,
            &WindowInformationChannel::announceAgain);
    connect(m_silenceTimer.get(), &ClockTimer::timeout, this,
            &WindowInformationChannel::clientSilent);
    // Emitted in the reader thread as it ends, so it arrives queued.
    connect(this, &QThread::finished, this, &WindowInformationChannel::onReaderFinished,
            Qt::QueuedConnection);
}

// Waits for the reader, so that the handle is released before the system
// goes; the closing Announce goes out first.
WindowInformationChannel::~WindowInformationChannel()
{
    m_clientExpected = false;
    m_retryTimer->stop();
    m_announceTimer->stop();
    m_silenceTimer->stop();
    closeChannel(true);
    if (m_registered)
        m_system->unregisterSessionNotification(m_messageWindow);
    if (m_state == Connected)
        Q_EMIT disconnected();
}

void WindowInformationChannel::registerMetaType()
{
    qRegisterMetaType<Rdp::WindowInformationChannel::State>("State");
    qRegisterMetaType<Rdp::WindowInformationChannel::State>();
}

// Signals go out before the state is stored: receivers that read state()
// must be connected through the event queue to see the new value.
void WindowInformationChannel::switchState(State newState)
{
    if (newState == m_state)
        return;
    Q_EMIT stateChanged(newState);
    if (newState == Connected)
        Q_EMIT connected();
    else if (m_state == Connected)
        Q_EMIT disconnected();
    m_state = newState;
}

bool WindowInformationChannel::setup(quintptr messageWindow)
{
    if (m_state != Uninitialized)
        return false;
    m_messageWindow = messageWindow;
    if (!m_system->registerSessionNotification(m_messageWindow, &m_sink)) {
        switchState(Error);
        return false;
    }
    m_registered = true;
    switchState(Idle);

    std::uint32_t connectState = 0;
    if (!m_system->querySessionConnectState(connectState)) {
        switchState(Error);
        return false;
    }
    const bool clientAttached = connectState == ConnectStateActive
        || connectState == ConnectStateConnected || connectState == ConnectStateShadow;
    // A program started inside a remote session never sees that session's
    // connect notification, so it acts on it here.
    if (clientAttached && !isConsole())
        onWmWtsSessionChange(RemoteConnectEvent, 0);
    return true;
}

bool WindowInformationChannel::isConsole()
{
    std::uint16_t protocol = 0;
    return m_system->querySessionClientProtocol(protocol) && protocol == 0;
}

// The open completes in channelOpened(), which moves to Connecting and
// sends the Announce.
void WindowInformationChannel::onWmWtsSessionChange(quintptr eventType, qintptr sessionId)
{
    Q_UNUSED(sessionId);
    if (eventType == RemoteConnectEvent) {
        m_clientExpected = true;
        m_retryTimer->stop();
        // A connect while the channel is open only repeats the Announce; the
        // client answers it, and a second Acknowledge changes nothing.
        if (m_handle.load()) {
            if (!announce() && m_asksClient)
                loseChannel();
            return;
        }
        openChannel();
    } else if (eventType == RemoteDisconnectEvent) {
        m_clientExpected = false;
        m_retryTimer->stop();
        m_announceTimer->stop();
        m_silenceTimer->stop();
        switchState(Idle);
        closeChannel(false);
    }
}

bool WindowInformationChannel::openChannel()
{
    if (m_handle.load() || m_opening)
        return true;
    m_opening = true;
    // A close that did not wait leaves the old reader running for up to one
    // read time-out; only one reader may exist, and the GUI thread does not
    // wait for it: the new one starts when the old one has ended.
    if (isRunning()) {
        m_stop = true;
        m_startWhenReaderEnds = true;
        return true;
    }
    startReader();
    return true;
}

void WindowInformationChannel::startReader()
{
    m_stop = false;
    m_readerGeneration = ++m_generation;
    if (m_asksClient)
        m_openMark = m_system->clientConnectionMark();
    start(QThread::InheritPriority);
}

void WindowInformationChannel::onReaderFinished()
{
    if (!m_startWhenReaderEnds)
        return;
    m_startWhenReaderEnds = false;
    if (!m_opening)
        return;
    wait(); // the thread has emitted finished() and is as good as ended
    startReader();
}

void WindowInformationChannel::channelOpened(quint64 generation, ChannelHandle handle)
{
    if (generation != m_generation || !m_opening)
        return; // closed while it opened; the reader releases the handle
    m_opening = false;
    if (!handle) {
        switchState(Error);
        scheduleRetry();
        return;
    }
    m_handle = handle;
    if (m_state != Connected)
        switchState(Connecting);
    const bool announced = announce();
    if (!m_asksClient)
        return; // a failed write is ignored; the session reports tell
    if (!announced) {
        loseChannel();
        return;
    }
    m_openedAtMs = m_clock->elapsedMs();
    m_announceTimer->start(AnnounceIntervalMs);
}

// Where the system reports the client's presence, a failed read is left to
// those reports; the reader goes on reading.
void WindowInformationChannel::channelLost(quint64 generation)
{
    if (m_asksClient && generation == m_generation && m_handle.load())
        loseChannel();
}

void WindowInformationChannel::acknowledged(quint64 generation)
{
    // An Acknowledge still queued when its channel has been closed must not
    // turn a later Idle into Connected.
    if (!m_handle.load() || generation != m_generation)
        return;
    switchState(Connected);
    if (!m_asksClient)
        return;
    m_nextRetryMs = 0; // a client that was there and goes is looked for again at once
    m_unansweredTold = false;
    m_silenceTimer->start(ClientSilenceLimitMs);
}

bool WindowInformationChannel::announce()
{
    return writeMessage(ChannelMessage::announce(ChannelMessage::AnnounceOpened));
}

// Unanswered, the Announce goes out again and the channel stays open: the
// client may be slow, or may come back to this very connection.
void WindowInformationChannel::announceAgain()
{
    if (!m_handle.load() || dropIfClientLeft())
        return;
    if (m_state != Connected) {
        if (!m_unansweredTold) {
            m_unansweredTold = true;
            Q_EMIT unanswered();
        }
        if (m_clock->elapsedMs() - m_openedAtMs >= ReopenPatienceMs) {
            reopenUnanswered();
            return;
        }
    }
    if (!announce())
        loseChannel();
}

// Nobody acknowledged this channel, so nobody is told that it closes; the
// state stays Connecting.
void WindowInformationChannel::reopenUnanswered()
{
    m_announceTimer->stop();
    closeChannel(false, false);
    openChannel();
}

bool WindowInformationChannel::dropIfClientLeft()
{
    if (!m_asksClient || !m_handle.load()
        || m_system->clientConnectionMark() == m_openMark)
        return false;
    m_announceTimer->stop();
    m_silenceTimer->stop();
    switchState(Idle);
    closeChannel(false, false);
    m_nextRetryMs = 0; // the next client may be there already
    scheduleRetry();
    return true;
}

void WindowInformationChannel::clientSilent()
{
    if (m_state == Connected && m_handle.load())
        loseChannel();
}

void WindowInformationChannel::loseChannel()
{
    m_announceTimer->stop();
    m_silenceTimer->stop();
    switchState(Idle);
    closeChannel(false);
    scheduleRetry();
}

// Where the system reports the client's presence, the next remote connect
// tries again.
void WindowInformationChannel::scheduleRetry()
{
    if (!m_clientExpected || !m_asksClient)
        return;
    m_retryTimer->start(m_nextRetryMs);
    m_nextRetryMs = qBound(FirstRetryMs, m_nextRetryMs * 2, LongestRetryMs);
}

void WindowInformationChannel::retry()
{
    if (m_clientExpected)
        openChannel();
}

// The reader closes the handle once it sees the stop flag, so the closing
// Announce goes out before the flag is set, and nothing in the GUI thread
// uses the handle afterwards.
void WindowInformationChannel::closeChannel(bool waitForReader, bool sayClosing)
{
    m_opening = false;
    m_startWhenReaderEnds = false;
    const ChannelHandle handle = m_handle.exchange(0);
    if (handle && sayClosing)
        writeMessage(ChannelMessage::announce(ChannelMessage::AnnounceClosing), handle);
    m_stop = true;
    if (waitForReader)
        wait();
}

bool WindowInformationChannel::writeMessage(const ChannelMessage::Bytes &message)
{
    return writeMessage(message, m_handle.load());
}

// A failed write changes no state here: the Announce's callers and the
// reader tell what became of the channel.
bool WindowInformationChannel::writeMessage(const ChannelMessage::Bytes &message,
                                            ChannelHandle channel)
{
    return channel && m_system->write(channel, message.data(), message.size());
}

void WindowInformationChannel::sendTextInputEvent(bool textInput)
{
    if (dropIfClientLeft())
        return;
    writeMessage(ChannelMessage::textInputEvent(textInput));
}

void WindowInformationChannel::sendTextInputRect(const QRect &rect)
{
    if (dropIfClientLeft())
        return;
    writeMessage(ChannelMessage::textInputRect(rect.left(), rect.top(), rect.right(),
                                               rect.bottom()));
}

void WindowInformationChannel::sendText(const QString &text)
{
    if (dropIfClientLeft())
        return;
    const QByteArray utf8 = text.toUtf8();
    writeMessage(ChannelMessage::text(std::string(utf8.constData(), std::size_t(utf8.size()))));
}

// Opens the channel first: the open may wait on the channel server, which
// must not hold up the GUI thread.
void WindowInformationChannel::run()
{
    const quint64 generation = m_readerGeneration;
    const ChannelHandle channel = m_stop ? 0 : m_system->open(ChannelMessage::ChannelName);
    QMetaObject::invokeMethod(
        this, [this, generation, channel] { channelOpened(generation, channel); },
        Qt::QueuedConnection);
    if (!channel)
        return;
    ChannelMessage::Framer framer;
    std::uint8_t buffer[ReadBufferSize];
    bool lost = false;
    while (!m_stop) {
        if (m_undelivered.load() >= MaxUndeliveredRequests) {
            QThread::msleep(UndeliveredWaitStepMs);
            continue;
        }
        std::size_t bytesRead = 0;
        if (!m_system->read(channel, ReadTimeoutMs, buffer, sizeof buffer, bytesRead)) {
            // The GUI thread gives the channel up; until it has, the handle
            // stays, since it may still write on it.
            if (!lost) {
                lost = true;
                QMetaObject::invokeMethod(
                    this, [this, generation] { channelLost(generation); }, Qt::QueuedConnection);
            }
            for (unsigned long paused = 0; paused < FailedReadPauseMs && !m_stop;
                 paused += FailedReadPauseStepMs)
                QThread::msleep(FailedReadPauseStepMs);
            continue;
        }
        if (bytesRead > sizeof buffer)
            bytesRead = sizeof buffer; // an adapter never reports more than it was given
        for (const ChannelMessage::Bytes &message : framer.feed(buffer, bytesRead))
            dispatch(message, generation);
    }
    m_system->close(channel);
}

// Runs in the reader thread. Text and UnicodeCharacter carry fields at fixed
// offsets up to byte 8; shorter ones are ignored rather than read past.
void WindowInformationChannel::dispatch(const ChannelMessage::Bytes &message,
                                        quint64 generation)
{
    const std::size_t size = message.size();
    // Counts the request until the GUI thread has handled what it caused:
    // the marker is queued behind the request's own events.
    auto markDelivered = [this] {
        ++m_undelivered;
        QMetaObject::invokeMethod(this, [this] { --m_undelivered; }, Qt::QueuedConnection);
    };
    switch (message[0]) {
    case ChannelMessage::Acknowledge:
        // The state belongs to the GUI thread.
        QMetaObject::invokeMethod(
            this, [this, generation] { acknowledged(generation); }, Qt::QueuedConnection);
        markDelivered();
        break;
    case ChannelMessage::RequestText:
        Q_EMIT requestText();
        markDelivered();
        break;
    case ChannelMessage::Text:
        if (size >= 8)
            Q_EMIT setText(QString::fromUtf8(reinterpret_cast<const char *>(message.data()) + 8,
                                             qsizetype(size - 8)));
        markDelivered();
        break;
    case ChannelMessage::UnicodeCharacter:
        if (size >= 8)
            Q_EMIT unicodeCharacter(ChannelMessage::readU32(message.data() + 4));
        markDelivered();
        break;
    default:
        break; // program-to-client types and unknown ones
    }
}

void WindowInformationChannel::SessionSink::sessionChanged(std::uint32_t eventType)
{
    WindowInformationChannel *channel = m_channel;
    QMetaObject::invokeMethod(
        channel, [channel, eventType] { channel->onWmWtsSessionChange(eventType, 0); },
        Qt::QueuedConnection);
}

} // namespace Rdp

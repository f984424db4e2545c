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

WindowInformationChannel::WindowInformationChannel(std::shared_ptr<ChannelSystem> system)
    : m_system(std::move(system))
{
}

// Waits for the reader first, so that the closing Announce is the last thing
// on the wire and the handle is released with no read running on it.
WindowInformationChannel::~WindowInformationChannel()
{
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

void WindowInformationChannel::onWmWtsSessionChange(quintptr eventType, qintptr sessionId)
{
    Q_UNUSED(sessionId);
    if (eventType == RemoteConnectEvent) {
        if (!openChannel())
            return;
        // A connect while Connected only repeats the Announce; the client
        // answers it, and a second Acknowledge changes nothing.
        if (m_state != Connected)
            switchState(Connecting);
        writeMessage(ChannelMessage::announce(ChannelMessage::AnnounceOpened));
    } else if (eventType == RemoteDisconnectEvent) {
        switchState(Idle);
        closeChannel(false);
    }
}

bool WindowInformationChannel::openChannel()
{
    if (m_handle.load())
        return true;
    // A close that did not wait leaves the old reader running for up to one
    // read time-out; only one reader may exist.
    if (isRunning()) {
        m_stop = true;
        wait();
    }
    const ChannelHandle handle = m_system->open(ChannelMessage::ChannelName);
    if (!handle) {
        switchState(Error);
        return false;
    }
    m_stop = false;
    m_readerHandle = handle;
    m_readerGeneration = ++m_generation;
    m_handle = handle;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_readerActive = true;
    }
    start(QThread::InheritPriority);
    return true;
}

void WindowInformationChannel::closeChannel(bool waitForReader)
{
    m_stop = true;
    if (waitForReader)
        wait();
    const ChannelHandle handle = m_handle.exchange(0);
    if (!handle)
        return;
    writeMessage(ChannelMessage::announce(ChannelMessage::AnnounceClosing), handle);
    {
        // Releasing the handle under a running read would pull it from under
        // the reader; the reader releases it itself when its read returns.
        std::lock_guard<std::mutex> lock(m_readerMutex);
        if (m_readerActive) {
            m_closeWhenReaderEnds = handle;
            return;
        }
    }
    m_system->close(handle);
}

void WindowInformationChannel::writeMessage(const ChannelMessage::Bytes &message)
{
    writeMessage(message, m_handle.load());
}

// Write failures are not retried and change no state: the next session
// change or the client's next message tells what became of the channel.
void WindowInformationChannel::writeMessage(const ChannelMessage::Bytes &message,
                                            ChannelHandle channel)
{
    if (channel)
        m_system->write(channel, message.data(), message.size());
}

void WindowInformationChannel::sendTextInputEvent(bool textInput)
{
    writeMessage(ChannelMessage::textInputEvent(textInput));
}

void WindowInformationChannel::sendTextInputRect(const QRect &rect)
{
    writeMessage(ChannelMessage::textInputRect(rect.left(), rect.top(), rect.right(),
                                               rect.bottom()));
}

void WindowInformationChannel::sendText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    writeMessage(ChannelMessage::text(std::string(utf8.constData(), std::size_t(utf8.size()))));
}

void WindowInformationChannel::run()
{
    const ChannelHandle channel = m_readerHandle;
    const quint64 generation = m_readerGeneration;
    ChannelMessage::Framer framer;
    std::uint8_t buffer[ReadBufferSize];
    while (!m_stop) {
        if (m_undelivered.load() >= MaxUndeliveredRequests) {
            QThread::msleep(UndeliveredWaitStepMs);
            continue;
        }
        std::size_t bytesRead = 0;
        if (!m_system->read(channel, ReadTimeoutMs, buffer, sizeof buffer, bytesRead)) {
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
    releaseHandleOfReader();
}

void WindowInformationChannel::releaseHandleOfReader()
{
    ChannelHandle handle = 0;
    {
        std::lock_guard<std::mutex> lock(m_readerMutex);
        m_readerActive = false;
        handle = m_closeWhenReaderEnds;
        m_closeWhenReaderEnds = 0;
    }
    if (handle)
        m_system->close(handle);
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
        // The state belongs to the GUI thread. An Acknowledge still queued
        // when its channel has been closed must not turn a later Idle into
        // Connected, so the call checks that its channel is still the open one.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (m_handle.load() && m_generation == generation)
                    switchState(Connected);
            },
            Qt::QueuedConnection);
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

#ifndef NOLU_WINDOWINFORMATIONCHANNEL_H
#define NOLU_WINDOWINFORMATIONCHANNEL_H

#include "channelmessages.h"
#include "channelsystem.h"

#include <QMetaType>
#include <QRect>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

namespace Rdp {

// The program's end of the virtual channel "REVERAV" to the assistance
// counterpart on the remote desktop client. It follows the session's remote
// connects and disconnects, opens and closes the channel, runs a reader
// thread (this QThread's run()) and turns the traffic into signals and
// slots. The object itself lives in the GUI thread.
//
// Native Windows types stay out of this header: an HWND travels as quintptr
// (the same width as WId), a WPARAM as quintptr and an LPARAM as qintptr.
class WindowInformationChannel : public QThread
{
    Q_OBJECT

public:
    enum State {
        Uninitialized = 0, // constructed; setup() not yet done
        Idle = 1,          // registered for session changes; no channel
        Connecting = 2,    // channel open, opening Announce sent; no Acknowledge yet
        Connected = 3,     // the client has acknowledged
        Error = 4          // registration, the session query or the opening failed
    };
    Q_ENUM(State)

    // Uses the remote desktop services of the system this runs on.
    WindowInformationChannel();
    explicit WindowInformationChannel(std::shared_ptr<ChannelSystem> system);
    ~WindowInformationChannel() override;

    State state() const { return m_state; }

    // Registers State for queued connections under the name "State", the
    // name the signal and slot signatures use. Call once at start-up, before
    // any connection carries it.
    static void registerMetaType();

Q_SIGNALS:
    void stateChanged(Rdp::WindowInformationChannel::State newState);
    void connected();
    // The state left Connected, or the object is destroyed while Connected.
    void disconnected();
    // The next three are emitted in the reader thread.
    void requestText();
    void setText(const QString &text);
    void unicodeCharacter(uint unicode);

public Q_SLOTS:
    // Accepted once, in Uninitialized. Returns whether registration and the
    // session query succeeded.
    bool setup(quintptr messageWindow);
    // A session change as delivered to the message window; sessionId is not used.
    void onWmWtsSessionChange(quintptr eventType, qintptr sessionId);
    void sendTextInputEvent(bool textInput);
    // Sends the rectangle's left, top, right and bottom as stored.
    void sendTextInputRect(const QRect &rect);
    void sendText(const QString &text);

private Q_SLOTS:
    // The only place that changes the state.
    void switchState(Rdp::WindowInformationChannel::State newState);

protected:
    void run() override;

private:
    // Forwards session changes from systems without window messages into
    // the GUI thread.
    class SessionSink : public SessionEventSink
    {
    public:
        explicit SessionSink(WindowInformationChannel *channel) : m_channel(channel) {}
        void sessionChanged(std::uint32_t eventType) override;

    private:
        WindowInformationChannel *m_channel;
    };

    bool openChannel();
    void closeChannel(bool waitForReader);
    void writeMessage(const ChannelMessage::Bytes &message);
    void writeMessage(const ChannelMessage::Bytes &message, ChannelHandle channel);
    void dispatch(const ChannelMessage::Bytes &message, quint64 generation);
    void releaseHandleOfReader();
    bool isConsole();

    std::shared_ptr<ChannelSystem> m_system;
    SessionSink m_sink{this};

    State m_state = Uninitialized;
    NativeWindow m_messageWindow = 0;
    bool m_registered = false;
    std::atomic<ChannelHandle> m_handle{0};
    std::atomic<bool> m_stop{false};
    // Requests emitted by the reader that the GUI thread has not handled yet.
    std::atomic<int> m_undelivered{0};

    // The handle the current reader reads and the count of openings it
    // belongs to; both set before the thread starts.
    ChannelHandle m_readerHandle = 0;
    quint64 m_readerGeneration = 0;
    // Counts openings, so that a reply of an old channel is told apart even
    // when the system hands out the same handle value again. GUI thread only.
    quint64 m_generation = 0;
    // A close that does not wait leaves the handle to the reader, which
    // releases it once its read has returned.
    std::mutex m_readerMutex;
    bool m_readerActive = false;
    ChannelHandle m_closeWhenReaderEnds = 0;
};

} // namespace Rdp

Q_DECLARE_METATYPE(Rdp::WindowInformationChannel::State)

#endif // NOLU_WINDOWINFORMATIONCHANNEL_H

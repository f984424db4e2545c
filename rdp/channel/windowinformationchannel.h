#ifndef NOLU_WINDOWINFORMATIONCHANNEL_H
#define NOLU_WINDOWINFORMATIONCHANNEL_H

#include "channelmessages.h"
#include "channelsystem.h"

#include <QMetaType>
#include <QRect>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

namespace Rdp {

// The program's end of the virtual channel "REVERAV" to the assistance
// counterpart on the remote desktop client. It follows the session's remote
// connects and disconnects, opens and closes the channel, runs a reader
// thread (this QThread's run()) and turns the traffic into signals and
// slots. The object itself lives in the GUI thread.
//
// The channel server may accept an open and writes while no client listens
// (a channel the server does not pass on, a client that has left), and it
// may hand the open connection to another of the client's channels after a
// reconnect. So the channel proves its client: every Announce 47 must be
// answered by an Acknowledge within a time-out, and while Connected one is
// sent every heartbeat. An unanswered Announce, a failed write of one, or a
// failed read closes the channel, and it is opened again after a back-off.
// The open itself, which may wait on the channel server, runs in the reader
// thread, never in the GUI thread.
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

    // How the channel paces its proof of the client and its retries. The
    // heartbeat plus the time-out bounds how long the program may talk to a
    // client that has gone, or to another channel after a reconnect; the
    // longest retry bounds how long a new client waits for its Announce.
    struct Timing
    {
        int acknowledgeTimeoutMs = 2000;
        int heartbeatMs = 1000;
        int firstRetryMs = 500;
        int longestRetryMs = 3000;
    };
    // Takes effect from the next timer started.
    void setTiming(const Timing &timing);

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
    // The channel opened and its opening Announce was written, but no
    // Acknowledge came in time: the channel server takes the bytes and
    // passes them nowhere, or the client has no counterpart listening.
    void unanswered();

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
    void startReader();
    void onReaderFinished();
    // GUI thread, queued from the reader.
    void channelOpened(quint64 generation, ChannelHandle handle);
    void channelLost(quint64 generation);
    void acknowledged(quint64 generation);
    // Writes Announce 47 and expects its Acknowledge; false when the write failed.
    bool announce();
    void acknowledgeMissing();
    void heartbeat();
    // Gives up the open channel and, while a client is expected, opens again later.
    void loseChannel();
    void scheduleRetry();
    void retry();
    bool writeMessage(const ChannelMessage::Bytes &message);
    bool writeMessage(const ChannelMessage::Bytes &message, ChannelHandle channel);
    void dispatch(const ChannelMessage::Bytes &message, quint64 generation);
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

    // The count of openings the current reader belongs to; set before the
    // thread starts. The reader opens the handle and is the only one to
    // close it, once the stop flag tells it the GUI thread has let go.
    quint64 m_readerGeneration = 0;
    // Counts openings, so that a reply of an old channel is told apart even
    // when the system hands out the same handle value again. GUI thread only.
    quint64 m_generation = 0;

    // GUI thread only from here on.
    // A remote client is expected: from a remote connect to a remote disconnect.
    bool m_clientExpected = false;
    // An open runs in the reader, or waits for the previous reader to end.
    bool m_opening = false;
    bool m_startWhenReaderEnds = false;
    Timing m_timing;
    int m_nextRetryMs = 0;
    QTimer m_retryTimer;
    QTimer m_heartbeatTimer;
    QTimer m_acknowledgeTimer;
};

} // namespace Rdp

Q_DECLARE_METATYPE(Rdp::WindowInformationChannel::State)

#endif // NOLU_WINDOWINFORMATIONCHANNEL_H

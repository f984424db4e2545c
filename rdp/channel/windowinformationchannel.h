#ifndef NOLU_WINDOWINFORMATIONCHANNEL_H
#define NOLU_WINDOWINFORMATIONCHANNEL_H

#include "channelmessages.h"
#include "channelsystem.h"
#include "monotonicclock.h"

#include <QMetaType>
#include <QRect>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace Rdp {

// The program's end of the virtual channel "REVERAV" to the assistance
// counterpart on the remote desktop client. It follows the session's remote
// connects and disconnects, opens and closes the channel, runs a reader
// thread (this QThread's run()) and turns the traffic into signals and
// slots. The object itself lives in the GUI thread.
//
// Where the system reports when a remote client connects and leaves
// (Windows), the channel follows those reports alone: one Announce 47 per
// connect, and it waits for the Acknowledge as long as it takes.
//
// Where it does not (xrdp), the channel server may accept an open and writes
// while no client listens (a channel the server does not pass on, a client
// that has left), and it may hand the open connection to another of the
// client's channels after a reconnect. So the channel asks its client, and
// is patient with slow links:
// - while no client has answered, Announce 47 goes out again every
//   announce interval, so that a late or a returning client hears it; an
//   Acknowledge connects however late it comes, as long as its channel is
//   open. xrdp closes the program's channel when something is written to
//   it while no client is connected, and a channel opened in that moment
//   may stay open but pass nothing, even once the client is back; so a
//   channel left unanswered for the reopen patience is replaced by a
//   fresh one, quietly: the client, if it is there, only hears another
//   Announce 47;
// - while Connected, an Announce 47 goes out every announce interval as a
//   keep-alive, and the client counts as gone only when no Acknowledge came
//   for the silence limit, by when several keep-alives in a row went
//   unanswered;
// - a client gone, a failed write of an Announce or a failed read closes the
//   channel, and it is opened again after a back-off;
// - xrdp keeps a channel that no write touched while the client was away,
//   and after a reconnect passes it to whichever of the new client's
//   channels has the number it had, maybe another than "REVERAV". So at
//   each announce interval, and before anything else is written, the
//   channel asks the system whether a client left since the channel
//   opened; if one did, the channel is closed unheard (no Announce 0, which
//   another channel's counterpart would receive) and opened again at once.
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
    // `clock` times the announcements, the silence and the retries; none
    // means the system's.
    explicit WindowInformationChannel(std::shared_ptr<ChannelSystem> system,
                                      std::shared_ptr<const MonotonicClock> clock = nullptr);
    ~WindowInformationChannel() override;

    State state() const { return m_state; }

    // Where the system does not report the client's presence, in
    // milliseconds: how often Announce 47 goes out while no client has
    // answered, and as a keep-alive while one has. A client coming back to
    // an open channel hears from the program within this.
    static constexpr int AnnounceIntervalMs = 3000;
    // How long a channel may stay unanswered before it is replaced by a
    // fresh one: a client answering within it connects on the channel it
    // heard first. With the longest retry it bounds how long a returning
    // client waits for an Announce on a channel that passes nothing.
    static constexpr int ReopenPatienceMs = 6000;
    // How long a client that has answered may stay silent before it counts
    // as gone: five keep-alives in a row unanswered. A congested or
    // satellite link goes quiet for seconds; a client that has left is
    // noticed within this, on xrdp at the next keep-alive.
    static constexpr int ClientSilenceLimitMs = 15000;
    // Pauses before a channel given up is opened again: the first, doubled
    // up to the longest. A client that was connected is looked for again
    // at once.
    static constexpr int FirstRetryMs = 500;
    static constexpr int LongestRetryMs = 3000;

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
    // Acknowledge came within one announce interval: the channel server
    // takes the bytes and passes them nowhere, the client has no
    // counterpart listening, or it is slow. Once until a client answers;
    // the channel goes on announcing.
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
    // `sayClosing`: Announce 0 before the handle goes.
    void closeChannel(bool waitForReader, bool sayClosing = true);
    void startReader();
    void onReaderFinished();
    // GUI thread, queued from the reader.
    void channelOpened(quint64 generation, ChannelHandle handle);
    void channelLost(quint64 generation);
    void acknowledged(quint64 generation);
    // Writes Announce 47; false when the write failed.
    bool announce();
    void announceAgain();
    void clientSilent();
    // Replaces a channel that nobody answers by a fresh one.
    void reopenUnanswered();
    // Closes the channel unheard and opens it again when a client left
    // since it opened; returns whether one did.
    bool dropIfClientLeft();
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
    // The system does not report the client's presence: the channel asks.
    const bool m_asksClient;
    bool m_unansweredTold = false;
    qint64 m_openedAtMs = 0; // on m_clock
    // The system's client connection mark when the open channel was asked for.
    std::uint64_t m_openMark = 0;
    int m_nextRetryMs = FirstRetryMs;
    std::shared_ptr<const MonotonicClock> m_clock;
    std::unique_ptr<ClockTimer> m_retryTimer;
    // Re-announces while Connecting, keeps alive while Connected.
    std::unique_ptr<ClockTimer> m_announceTimer;
    // Connected: runs out when the client has been silent too long.
    std::unique_ptr<ClockTimer> m_silenceTimer;
};

} // namespace Rdp

Q_DECLARE_METATYPE(Rdp::WindowInformationChannel::State)

#endif // NOLU_WINDOWINFORMATIONCHANNEL_H

// The window's glue between the interaction listener, the window information
// channel and the receiver: when the listener runs, what the remote desktop
// client learns of clicks, and what it types.
#include "kesto.h"

#include "channelmessages.h"
#include "nativesessionevent.h"
#include "sessionhelpers.h"
#include "ui_kesto.h"

#include <QShowEvent>

#include <utility>

namespace {

// A client keyboard never holds more keys at once.
constexpr int MaxChannelHeldKeys = 64;

bool channelOpen(Rdp::WindowInformationChannel::State state)
{
    return state == Rdp::WindowInformationChannel::Connecting
        || state == Rdp::WindowInformationChannel::Connected;
}

constexpr int DevicesTab = 0;

} // namespace

void kesto::connectRdpEnhancements()
{
    connect(&listener, &InteractionListener::clicked, this, &kesto::onUserInteractionClicked,
            Qt::QueuedConnection);
    connect(&listener, &InteractionListener::clicked, &receiver, &Receiver::onClicked,
            Qt::QueuedConnection);
    connect(&listener, &InteractionListenerBase::keyPressed, &receiver, &Receiver::onKeyPressed,
            Qt::QueuedConnection);
    connect(&channel, &Rdp::WindowInformationChannel::connected, this,
            &kesto::onWindowInformationChannelConnected, Qt::QueuedConnection);
    connect(&channel, &Rdp::WindowInformationChannel::disconnected, this,
            &kesto::onWindowInformationChannelDisconnected, Qt::QueuedConnection);
    connect(&channel, &Rdp::WindowInformationChannel::stateChanged, this,
            &kesto::onWindowInformationChannelStateChanged, Qt::QueuedConnection);
    connect(&channel, &Rdp::WindowInformationChannel::unicodeCharacter, this,
            &kesto::onRdpUnicodeCharacter, Qt::QueuedConnection);
    connect(&channel, &Rdp::WindowInformationChannel::unanswered, this,
            &kesto::onWindowInformationChannelUnanswered, Qt::QueuedConnection);
}

void kesto::doInteractionListeningIfNecessary()
{
    const bool connected = channel.state() == Rdp::WindowInformationChannel::Connected;
    const QString status = connected ? tr("Nolu Revo assistive RDP enhancements active")
                                     : tr("Nolu Revo assistive RDP enhancements inactive");
    // The log tells when the client came and went, for whoever looks into
    // a remote session without its window.
    if (status != ui->rdpVCStatusLabel->text())
        qInfo("%s", qPrintable(status));
    ui->rdpVCStatusLabel->setText(status);

    const bool wanted = connected || receiver.anyDeviceOnline();
    // A listener that started only in part is not listening, so every
    // evaluation retries what it is missing.
    if (wanted && !listener.isListening())
        listener.start();
    else if (!wanted && listener.isListening())
        listener.stop();
}

void kesto::onUserInteractionClicked(bool wasMe, InteractionListenerBase::WidgetType type, QPoint point)
{
    Q_UNUSED(wasMe);
    Q_UNUSED(point);
    if (type != InteractionListenerBase::TextInput) {
        // With no channel open this writes nothing.
        channel.sendTextInputEvent(false);
        return;
    }
    if (channel.state() != Rdp::WindowInformationChannel::Connected)
        return;
    // A field that lies nowhere on the screens has no rectangle to tell.
    if (!listener.textInputRect.isNull())
        channel.sendTextInputRect(listener.textInputRect);
    channel.sendTextInputEvent(true);
}

void kesto::onWindowInformationChannelConnected()
{
    ui->rdpVCHintLabel->clear();
    ui->rdpVCHintLabel->hide();
    doInteractionListeningIfNecessary();
}

// The channel goes on trying; the hint stays until a client answers.
void kesto::onWindowInformationChannelUnanswered()
{
    QString hint = tr("The remote desktop client does not answer on the Nolu Revo channel.");
    const QString advice = tr(channelUnansweredAdvice());
    if (!advice.isEmpty())
        hint += QLatin1Char(' ') + advice;
    if (ui->rdpVCHintLabel->isHidden())
        qInfo("%s", qPrintable(hint));
    ui->rdpVCHintLabel->setText(hint);
    ui->rdpVCHintLabel->show();
}

void kesto::onWindowInformationChannelDisconnected()
{
    doInteractionListeningIfNecessary();
}

// The channel's state arrives through the same queue as its characters, so
// every press the channel delivered before it closed is released here.
void kesto::onWindowInformationChannelStateChanged(Rdp::WindowInformationChannel::State state)
{
    if (!channelOpen(state))
        releaseChannelKeys();
}

void kesto::releaseChannelKeys()
{
    const QSet<uint> held = std::exchange(channelHeldKeys, {});
    for (const uint key : held) {
        const ChannelMessage::KeyStroke press = ChannelMessage::decodeKeyStroke(key);
        receiver.postScancodeKey(press.scanCode, true, press.extended, false);
    }
}

void kesto::onRdpUnicodeCharacter(uint unicode)
{
    // A stroke that a closed channel's reader delivered late would never
    // see its release.
    if (!channelOpen(channel.state()))
        return;
    if (ChannelMessage::isKeyStroke(unicode)) {
        const ChannelMessage::KeyStroke stroke = ChannelMessage::decodeKeyStroke(unicode);
        const bool released = stroke.released;
        // A held key is known by the value of its press.
        const uint key = ChannelMessage::encodeKeyStroke({stroke.scanCode, false, stroke.extended});
        if (released)
            channelHeldKeys.remove(key);
        else if (channelHeldKeys.size() < MaxChannelHeldKeys)
            channelHeldKeys.insert(key);
        else if (!channelHeldKeys.contains(key))
            return; // a press whose release could not be remembered
        receiver.postScancodeKey(stroke.scanCode, released, stroke.extended, false);
        // A release moves no caret.
        if (released)
            return;
    } else if (unicode != 0) {
        receiver.postUnicodeKey(unicode);
    }
    // The client keeps its view of the text field next to the caret. A
    // burst of characters waits in the queue together: one report after
    // them all gives the latest caret, and asks the application once.
    if (caretReportPending)
        return;
    caretReportPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            caretReportPending = false;
            if (listener.updateCaretPos())
                channel.sendTextInputRect(listener.textInputRect);
        },
        Qt::QueuedConnection);
}

void kesto::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    raise();
    activateWindow();
    // What the rows tell of each phone's health is worked out only while
    // someone can see it.
    onHealthTimer();
    healthTimer.start();

    // The device list is of no use in a remote session: phones reach the
    // console only.
    ui->tabWidget->setTabEnabled(DevicesTab, isConsoleSession());
    if (!isRemoteDesktopAvailable()) {
        ui->statusBarLabel->setText(tr("Remote Desktop access disabled."));
        ui->statusBarLabel->show();
    } else {
        ui->statusBarLabel->clear();
        ui->statusBarLabel->hide();
    }
}

bool kesto::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
    std::uintptr_t sessionEvent = 0;
    std::intptr_t sessionId = 0;
    if (eventType == "windows_generic_MSG" && sessionChangeOfMessage(message, sessionEvent, sessionId)) {
        channel.onWmWtsSessionChange(sessionEvent, sessionId);
        *result = 0;
        return true;
    }
    return QMainWindow::nativeEvent(eventType, message, result);
}

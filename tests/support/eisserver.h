#ifndef NOLU_TEST_EISSERVER_H
#define NOLU_TEST_EISSERVER_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// A compositor's emulated input server as a test's own, on the real libeis
// (loaded at run time: Debian 13 has it, Debian 12 does not). It serves
// what mutter and KWin serve: one seat with pointer, absolute pointer,
// button, scroll and keyboard, and separate devices for the relative
// pointer (with button and scroll), the absolute pointer and the keyboard,
// which carries an XKB keymap. Devices are resumed only when the test says
// (those added later then too).
//
// What clients send is told one line per event, in order: "motion 3 -2",
// "button 272 1", "scroll 0 -120", "key 30 1"; the keys also go through
// the keymap and its state as a Wayland client reads them, and what they
// type is appended to typed(). Lives in the thread that creates it.
class EisServer : public QObject
{
    Q_OBJECT

public:
    // Null where libeis is not installed.
    static std::unique_ptr<EisServer> create(const QByteArray &keymapText);
    ~EisServer() override;

    // A new client's end of a socket pair, for ConnectToEIS to hand out.
    int addClient();

    void resumeDevices();
    void pauseDevices();
    // The active layout group, and whether Caps Lock is locked, told to the
    // client as the compositor does, also with a keyboard added later.
    void setGroup(int group);
    void setCapsLock(bool locked);
    // A new keymap (the user chose another layout): the keyboard goes and
    // one with the new keymap comes, as mutter does it. False when the text
    // is no keymap.
    bool setKeymap(const QByteArray &keymapText);
    // Stops reading the clients' sockets (a compositor that lags), or reads
    // again.
    void setReading(bool reading);
    void disconnectClients();

    bool clientConnected() const;
    bool devicesEmulating() const;
    bool keyboardEmulating() const;
    QStringList events() const;
    QString typed() const;
    void clearEvents();

Q_SIGNALS:
    void received();

private:
    struct Private;
    explicit EisServer(std::unique_ptr<Private> d);
    void dispatch();

    std::unique_ptr<Private> d;
};

#endif // NOLU_TEST_EISSERVER_H

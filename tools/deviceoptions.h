#ifndef NOLU_DEVICEOPTIONS_H
#define NOLU_DEVICEOPTIONS_H

#include <QByteArray>
#include <QString>
#include <QVector>

// One thing the user asked nolu-device to send, in command-line order.
struct DeviceAction
{
    enum Type {
        Move,    // first = DX, second = DY
        Button,  // first = 0 left or 1 right, second = 1 down or 0 up
        Scroll,  // first = DY
        Volume,  // first = steps
        Key,     // first = PH::VirtualKey value
        Text,    // text: one mouse update per UTF-16 code unit
        Gesture, // first = PH::GestureKind value
        Hello,   // a datagram of header only
        Raw      // bytes: sent as they are
    };

    DeviceAction() = default;
    // The fields in their order, for actions written in code.
    DeviceAction(Type actionType, int firstValue = 0, int secondValue = 0, const QString &actionText = QString())
        : type(actionType), first(firstValue), second(secondValue), text(actionText)
    {
    }

    Type type = Hello;
    int first = 0;
    int second = 0;
    QString text;
    QByteArray bytes;
};

// Everything one run of nolu-device does.
struct DeviceOptions
{
    static constexpr quint16 DefaultPort = 12455;
    static constexpr int DefaultProtocol = 2;
    static constexpr int DefaultKind = 2;                 // takes widget-click notices
    static constexpr quint8 DefaultSoftwareVersion = 0x10; // 1.0
    static constexpr int DefaultWaitMs = 1000;

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = DefaultPort;
    QByteArray name = QByteArrayLiteral("nolu-device");
    QByteArray id = name;
    int kind = DefaultKind;
    int protocol = DefaultProtocol;
    quint16 headerWord = 0;
    quint8 softwareVersion = DefaultSoftwareVersion;
    int repeat = 1;
    int intervalMs = 0;   // pause between two datagrams
    int waitMs = DefaultWaitMs; // listening for replies once everything is sent
    int replies = 0;      // stop listening after this many replies; 0 = listen for waitMs
    QVector<DeviceAction> actions;
};

#endif // NOLU_DEVICEOPTIONS_H

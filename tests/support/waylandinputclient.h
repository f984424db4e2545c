#ifndef NOLU_TEST_WAYLANDINPUTCLIENT_H
#define NOLU_TEST_WAYLANDINPUTCLIENT_H

#include <QList>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QSet>
#include <QString>

// A Wayland client that reports what input reaches it: a window of `wev`,
// whose log it reads. wev logs some events twice; presses, releases and
// keys carry a serial, and each serial counts once.
class WaylandInputClient : public QObject
{
    Q_OBJECT

public:
    struct Event
    {
        enum Kind { Enter, Motion, Button, Axis, Key };
        Kind kind = Motion;
        double x = 0;       // Enter, Motion: surface coordinates
        double y = 0;
        int code = 0;       // Button: evdev code; Axis: the axis; Key: keycode
        int state = 0;      // Button, Key: 1 pressed, 0 released
        double value = 0;   // Axis: the scroll amount, positive down
        QString text;       // Key, once its symbol line follows: the character
    };

    ~WaylandInputClient() override;

    bool start(const QString &display, QString *why);
    QList<Event> events() const { return received; }
    void clear() { received.clear(); }
    // The text of the key presses received, in order.
    QString typed() const;
    // How many of each event the window logged, all of them, for a test
    // that must tell why input did not come ("wl_keyboard enter: 1, ...").
    QString tally() const;

private:
    void read();
    void parse(const QString &line);

    QProcess process;
    QByteArray partial;
    QList<Event> received;
    QSet<uint> serials; // of presses, releases and keys seen
    QMap<QString, int> logged; // "interface event" -> lines; the protocol bounds the keys
    bool windowShown = false;
};

#endif // NOLU_TEST_WAYLANDINPUTCLIENT_H

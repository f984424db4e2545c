#ifndef NOLU_TEST_SYSTEMTRAYHOST_H
#define NOLU_TEST_SYSTEMTRAYHOST_H

#include <QList>
#include <QObject>
#include <QPoint>

class QSocketNotifier;
struct _XDisplay;

// A minimal system tray for a bare X server: it owns the tray selection of
// screen 0, accepts dock requests (the freedesktop.org system tray protocol)
// and embeds each icon window in a visible strip at the top right of the
// screen. Runs on its own connection to the display, so it works beside the
// application under test in the same process or beside another process.
class SystemTrayHost : public QObject
{
    Q_OBJECT

public:
    explicit SystemTrayHost(QObject *parent = nullptr);
    ~SystemTrayHost() override;

    // False when the display cannot be opened or another tray owns it.
    bool isValid() const { return trayWindow != 0; }

    // Icon windows docked here that exist and show, in docking order; reads
    // the display's pending events first.
    QList<unsigned long> icons();
    // Screen position of the middle of a docked icon.
    QPoint iconCenter(unsigned long icon) const;

    // Gives up the selection and the strip, as a panel does when it exits.
    void shutDown();

Q_SIGNALS:
    void iconDocked(unsigned long icon);
    void iconGone(unsigned long icon);

private:
    void processEvents();
    void dock(unsigned long icon);
    void forget(unsigned long icon);
    bool isShowing(unsigned long icon) const;

    _XDisplay *display = nullptr;
    unsigned long trayWindow = 0;
    unsigned long selection = 0;
    unsigned long opcode = 0;
    QSocketNotifier *notifier = nullptr;
    QList<unsigned long> docked;
};

#endif // NOLU_TEST_SYSTEMTRAYHOST_H

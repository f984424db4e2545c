#ifndef NOLU_TEST_XSERVEROBSERVER_H
#define NOLU_TEST_XSERVEROBSERVER_H

#include <QPoint>
#include <QStringList>

struct _XDisplay;

// A second client of the X server that watches what the server made of the
// injected input, through XInput2 events on the root window:
//   "press Tab" / "release Tab"   raw key events, by the key's first keysym
//   "down 1" / "up 1"             button events, logical buttons
// and that changes the server's settings the way a user would.
class XServerObserver
{
public:
    XServerObserver();
    ~XServerObserver();

    bool isConnected() const { return display != nullptr; }

    // Everything seen since the last call. The injecting client waits for
    // the server before it returns, so nothing it did is still on its way.
    QStringList events();
    // The keycodes of the raw key events seen since the last call of events().
    QList<unsigned> keycodes() const { return seenKeycodes; }

    QPoint pointer();
    void warpPointer(QPoint position);
    void setPointerAcceleration(int numerator, int denominator, int threshold);
    void pointerAcceleration(int &numerator, int &denominator, int &threshold);
    // Swaps the logical left and right buttons, or undoes that.
    bool setLeftHanded(bool leftHanded);
    QList<unsigned> keysymsOf(unsigned keycode);
    void setKeysyms(unsigned keycode, const QList<unsigned> &keysyms);
    QList<unsigned> keycodesOf(unsigned keysym); // the keys with it on their first level
    unsigned emptyKeycode();             // the highest keycode without keysyms
    static unsigned keysym(const char *name);
    // The keyboard's layouts as setxkbmap sets them ("de", "ru,us"), the
    // group in force (0-based; locked, and a latch left behind would show),
    // and the whole keymap as xkbcomp prints it; the layouts and the keymap through those tools, every run
    // bounded.
    bool setLayouts(const QString &layouts);
    QByteArray keymapText();
    int group();
    void lockGroup(int group);
    void activateScreenSaver();
    bool screenSaverOn();

private:
    _XDisplay *display = nullptr;
    int xinputOpcode = 0;
    QList<unsigned> seenKeycodes;
};

#endif // NOLU_TEST_XSERVEROBSERVER_H

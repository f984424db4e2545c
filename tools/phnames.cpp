#include "phnames.h"

#include "ph.h"

#include <iterator>

namespace {

struct Name
{
    const char *name;
    int code;
};

constexpr Name VirtualKeys[] = {
    { "Up", PH::KeyUp },
    { "Down", PH::KeyDown },
    { "Left", PH::KeyLeft },
    { "Right", PH::KeyRight },
    { "Mute", PH::KeyMute },
    { "PlayPause", PH::KeyPlayPause },
    { "VolumeUp", PH::KeyVolumeUp },
    { "VolumeDown", PH::KeyVolumeDown },
    { "Back", PH::KeyBack },
    { "Forward", PH::KeyForward },
    { "NextTrack", PH::KeyNextTrack },
    { "PreviousTrack", PH::KeyPreviousTrack },
    { "Stop", PH::KeyStop },
    { "Escape", PH::KeyEscape },
    { "Tab", PH::KeyTab },
    { "Enter", PH::KeyEnter },
    { "Backspace", PH::KeyBackspace },
    { "PageUp", PH::KeyPageUp },
    { "PageDown", PH::KeyPageDown },
};

constexpr Name Gestures[] = {
    { "Back", PH::GestureBack },
    { "Forward", PH::GestureForward },
    { "PageUp", PH::GesturePageUp },
    { "PageDown", PH::GesturePageDown },
    { "SwitchWindowBackward", PH::GestureSwitchWindowBackward },
    { "SwitchWindowForward", PH::GestureSwitchWindowForward },
    { "HotKey", PH::GestureHotKey },
};

template <std::size_t N>
int lookUp(const Name (&table)[N], const QString &word, const QLatin1String &prefix, int maximum)
{
    // Numbers follow the rest of the command line: "0x" starts a
    // hexadecimal one, anything else is decimal, never octal.
    bool isNumber = false;
    const int number = word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? word.mid(2).toInt(&isNumber, 16)
            : word.toInt(&isNumber, 10);
    if (isNumber)
        return number >= 0 && number <= maximum ? number : -1;

    QString bare = word;
    if (bare.startsWith(prefix, Qt::CaseInsensitive))
        bare.remove(0, prefix.size());
    for (const Name &entry : table) {
        if (bare.compare(QLatin1String(entry.name), Qt::CaseInsensitive) == 0)
            return entry.code;
    }
    return -1;
}

template <std::size_t N>
QStringList list(const Name (&table)[N])
{
    QStringList names;
    for (const Name &entry : table)
        names.append(QStringLiteral("%1=%2").arg(QLatin1String(entry.name)).arg(entry.code));
    return names;
}

} // namespace

namespace PhNames {

int virtualKey(const QString &word)
{
    return lookUp(VirtualKeys, word, QLatin1String("Key"), 0xFFFF); // key_code is a uint16
}

int gesture(const QString &word)
{
    return lookUp(Gestures, word, QLatin1String("Gesture"), 0xFF); // one byte on the wire
}

QStringList virtualKeyNames()
{
    return list(VirtualKeys);
}

QStringList gestureNames()
{
    return list(Gestures);
}

} // namespace PhNames

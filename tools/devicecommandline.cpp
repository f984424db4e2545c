#include "devicecommandline.h"

#include "phnames.h"

#include <QHash>

#include <limits>

namespace {

// "0x" starts a hexadecimal number; anything else is decimal, so that a
// leading zero never turns a number octal.
bool toNumber(const QString &word, qint64 minimum, qint64 maximum, qint64 &number)
{
    bool ok = false;
    const qint64 value = word.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
            ? word.mid(2).toLongLong(&ok, 16)
            : word.toLongLong(&ok, 10);
    if (!ok || value < minimum || value > maximum)
        return false;
    number = value;
    return true;
}

// Major in the high nibble, minor in the low one: "3.2" is 0x32.
bool toSoftwareVersion(const QString &word, quint8 &version)
{
    const QStringList parts = word.split(QLatin1Char('.'));
    qint64 major = 0, minor = 0;
    if (parts.size() == 2) {
        if (!toNumber(parts.at(0), 0, 15, major) || !toNumber(parts.at(1), 0, 15, minor))
            return false;
        version = quint8(major * 16 + minor);
        return true;
    }
    qint64 number = 0;
    if (!toNumber(word, 0, 0xFF, number))
        return false;
    version = quint8(number);
    return true;
}

// Hex digits, two per byte; blanks and colons between bytes are allowed.
bool toBytes(const QString &hex, QByteArray &bytes)
{
    QString digits = hex;
    digits.remove(QLatin1Char(' ')).remove(QLatin1Char(':')).remove(QLatin1Char('\t'));
    if (digits.size() % 2 != 0)
        return false;
    for (const QChar c : std::as_const(digits)) {
        const char16_t u = c.unicode();
        const bool hexDigit = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hexDigit)
            return false;
    }
    bytes = QByteArray::fromHex(digits.toLatin1());
    return true;
}

struct ActionSyntax
{
    int words;      // how many words follow the action's name
    const char *form;
};

const QHash<QString, ActionSyntax> &actionSyntax()
{
    static const QHash<QString, ActionSyntax> syntax = {
        { QStringLiteral("move"), { 2, "move DX DY" } },
        { QStringLiteral("button"), { 2, "button left|right down|up" } },
        { QStringLiteral("scroll"), { 1, "scroll DY" } },
        { QStringLiteral("volume"), { 1, "volume STEPS" } },
        { QStringLiteral("key"), { 1, "key VKEY" } },
        { QStringLiteral("text"), { 1, "text TEXT" } },
        { QStringLiteral("gesture"), { 1, "gesture G" } },
        { QStringLiteral("hello"), { 0, "hello" } },
        { QStringLiteral("raw"), { 1, "raw HEX" } },
    };
    return syntax;
}

const QStringList &optionNames()
{
    static const QStringList names = {
        QStringLiteral("host"), QStringLiteral("port"), QStringLiteral("name"), QStringLiteral("id"),
        QStringLiteral("kind"), QStringLiteral("protocol"), QStringLiteral("header-word"),
        QStringLiteral("software-version"), QStringLiteral("repeat"), QStringLiteral("interval"),
        QStringLiteral("wait"), QStringLiteral("replies"),
    };
    return names;
}

bool latin1Only(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return false;
    }
    return true;
}

} // namespace

DeviceCommandLine::Outcome DeviceCommandLine::parse(const QStringList &arguments)
{
    parsed = DeviceOptions();
    problem.clear();
    bool idGiven = false;

    for (int i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (word == QLatin1String("-h") || word == QLatin1String("--help"))
            return Help;

        if (word.startsWith(QLatin1String("--"))) {
            QString name = word.mid(2);
            QString value;
            const int equals = name.indexOf(QLatin1Char('='));
            if (equals >= 0) {
                value = name.mid(equals + 1);
                name.truncate(equals);
            }
            if (!optionNames().contains(name)) {
                fail(QStringLiteral("unknown option --%1").arg(name));
                return UsageError;
            }
            if (equals < 0) {
                if (i + 1 >= arguments.size()) {
                    fail(QStringLiteral("option --%1 needs a value").arg(name));
                    return UsageError;
                }
                value = arguments.at(++i);
            }
            if (!parseOption(name, value))
                return UsageError;
            idGiven = idGiven || name == QLatin1String("id");
            continue;
        }

        const auto syntax = actionSyntax().constFind(word);
        if (syntax == actionSyntax().constEnd()) {
            fail(QStringLiteral("unknown action \"%1\"").arg(word));
            return UsageError;
        }
        if (i + syntax->words >= arguments.size()) {
            fail(QStringLiteral("incomplete action, expected: %1").arg(QLatin1String(syntax->form)));
            return UsageError;
        }
        if (!parseAction(word, arguments.mid(i + 1, syntax->words)))
            return UsageError;
        i += syntax->words;
    }

    if (!idGiven)
        parsed.id = parsed.name;
    if (parsed.actions.isEmpty()) {
        fail(QStringLiteral("no action given"));
        return UsageError;
    }
    if (parsed.protocol == 1) {
        for (const DeviceAction &action : std::as_const(parsed.actions)) {
            if (action.type == DeviceAction::Gesture) {
                fail(QStringLiteral("gestures need --protocol 2 or 3"));
                return UsageError;
            }
        }
    }
    return Run;
}

bool DeviceCommandLine::parseOption(const QString &name, const QString &value)
{
    qint64 number = 0;
    constexpr qint64 IntMax = std::numeric_limits<int>::max();
    const auto numberIn = [&](qint64 minimum, qint64 maximum) {
        if (toNumber(value, minimum, maximum, number))
            return true;
        return fail(QStringLiteral("--%1 needs a number from %2 to %3, not \"%4\"")
                    .arg(name).arg(minimum).arg(maximum).arg(value));
    };

    if (name == QLatin1String("host")) {
        if (value.isEmpty())
            return fail(QStringLiteral("--host needs an address"));
        parsed.host = value;
    } else if (name == QLatin1String("port")) {
        if (!numberIn(1, 0xFFFF))
            return false;
        parsed.port = quint16(number);
    } else if (name == QLatin1String("name") || name == QLatin1String("id")) {
        // The receiver reads both as one byte per character (ISO 8859-1);
        // anything it could not read back must not leave as something else.
        if (!latin1Only(value))
            return fail(QStringLiteral("--%1 needs ISO 8859-1 text, not \"%2\"").arg(name, value));
        (name == QLatin1String("name") ? parsed.name : parsed.id) = value.toLatin1();
    } else if (name == QLatin1String("kind")) {
        if (!numberIn(0, 0xFF))
            return false;
        parsed.kind = int(number);
    } else if (name == QLatin1String("protocol")) {
        if (!numberIn(1, 3))
            return false;
        parsed.protocol = int(number);
    } else if (name == QLatin1String("header-word")) {
        if (!numberIn(0, 0xFFFF))
            return false;
        parsed.headerWord = quint16(number);
    } else if (name == QLatin1String("software-version")) {
        if (!toSoftwareVersion(value, parsed.softwareVersion))
            return fail(QStringLiteral("--software-version needs M.m (each 0 to 15) or a number from 0 to 255, not \"%1\"").arg(value));
    } else if (name == QLatin1String("repeat")) {
        if (!numberIn(1, IntMax))
            return false;
        parsed.repeat = int(number);
    } else if (name == QLatin1String("interval")) {
        if (!numberIn(0, IntMax))
            return false;
        parsed.intervalMs = int(number);
    } else if (name == QLatin1String("wait")) {
        if (!numberIn(0, IntMax))
            return false;
        parsed.waitMs = int(number);
    } else if (name == QLatin1String("replies")) {
        if (!numberIn(0, IntMax))
            return false;
        parsed.replies = int(number);
    }
    return true;
}

bool DeviceCommandLine::parseAction(const QString &name, const QStringList &words)
{
    DeviceAction action;
    qint64 number = 0, other = 0;
    const auto numberIn = [&](const QString &word, qint64 minimum, qint64 maximum, qint64 &target) {
        if (toNumber(word, minimum, maximum, target))
            return true;
        return fail(QStringLiteral("%1 needs numbers from %2 to %3, not \"%4\"")
                    .arg(name).arg(minimum).arg(maximum).arg(word));
    };
    constexpr qint64 Int16Min = std::numeric_limits<qint16>::min();
    constexpr qint64 Int16Max = std::numeric_limits<qint16>::max();

    if (name == QLatin1String("move")) {
        if (!numberIn(words.at(0), Int16Min, Int16Max, number) || !numberIn(words.at(1), Int16Min, Int16Max, other))
            return false;
        action.type = DeviceAction::Move;
        action.first = int(number);
        action.second = int(other);
    } else if (name == QLatin1String("button")) {
        const QString &which = words.at(0);
        const QString &state = words.at(1);
        if (which != QLatin1String("left") && which != QLatin1String("right"))
            return fail(QStringLiteral("button needs left or right, not \"%1\"").arg(which));
        if (state != QLatin1String("down") && state != QLatin1String("up"))
            return fail(QStringLiteral("button needs down or up, not \"%1\"").arg(state));
        action.type = DeviceAction::Button;
        action.first = which == QLatin1String("left") ? 0 : 1;
        action.second = state == QLatin1String("down") ? 1 : 0;
    } else if (name == QLatin1String("scroll")) {
        if (!numberIn(words.at(0), Int16Min, Int16Max, number))
            return false;
        action.type = DeviceAction::Scroll;
        action.first = int(number);
    } else if (name == QLatin1String("volume")) {
        // One signed byte on the wire.
        if (!numberIn(words.at(0), std::numeric_limits<qint8>::min(), std::numeric_limits<qint8>::max(), number))
            return false;
        action.type = DeviceAction::Volume;
        action.first = int(number);
    } else if (name == QLatin1String("key")) {
        action.type = DeviceAction::Key;
        action.first = PhNames::virtualKey(words.at(0));
        if (action.first < 0)
            return fail(QStringLiteral("key needs a key name or a number from 0 to 65535, not \"%1\"").arg(words.at(0)));
    } else if (name == QLatin1String("text")) {
        action.type = DeviceAction::Text;
        action.text = words.at(0);
    } else if (name == QLatin1String("gesture")) {
        action.type = DeviceAction::Gesture;
        action.first = PhNames::gesture(words.at(0));
        if (action.first < 0)
            return fail(QStringLiteral("gesture needs a gesture name or a number from 0 to 255, not \"%1\"").arg(words.at(0)));
    } else if (name == QLatin1String("hello")) {
        action.type = DeviceAction::Hello;
    } else if (name == QLatin1String("raw")) {
        action.type = DeviceAction::Raw;
        if (!toBytes(words.at(0), action.bytes))
            return fail(QStringLiteral("raw needs hex digits, two per byte, not \"%1\"").arg(words.at(0)));
    }
    parsed.actions.append(action);
    return true;
}

bool DeviceCommandLine::fail(const QString &message)
{
    problem = message;
    return false;
}

QString DeviceCommandLine::helpText()
{
    QString text = QStringLiteral(R"(Usage: nolu-device [options] action [action...]

Acts as a phone running the Nolu app: sends datagrams of the Nolu wire
protocol to a Nolu receiver and prints every reply that comes back. Use it
to check that a receiver hears this network, to try pairing, or to drive a
desktop from a script.

The receiver shows every device it hears in its window, but carries out the
commands of paired devices only; it answers a paired device with a pairing
confirmation at most once every 900 ms.

Options:
  --host ADDRESS           receiver to send to (default 127.0.0.1)
  --port PORT              its UDP port (default 12455)
  --name NAME              the device's display name (default nolu-device)
  --id ID                  the device's identity; the receiver tells devices
                           apart by it (default: the name). Both are sent
                           as ISO 8859-1, one byte per character
  --kind N                 what sort of device, 0 to 255; 2 marks devices that
                           take widget-click notices (default 2)
  --protocol 1|2|3         protocol version (default 2). Version 1 datagrams
                           carry one mouse update each, no kind, no software
                           version and no gestures; version 3 adds a header
                           word
  --header-word N          the header word, 0 to 65535, sent with --protocol 3
                           only (default 0)
  --software-version V     the device's program version, as M.m (each 0 to 15)
                           or as one number, major * 16 + minor (default 1.0)
  --repeat N               send everything N times (default 1)
  --interval MS            pause between two datagrams (default 0: as fast as
                           the socket takes them)
  --wait MS                listen for replies this long once everything is
                           sent (default 1000)
  --replies N              stop listening as soon as N replies arrived; fewer
                           by the end of --wait is a failure (default 0: just
                           listen for --wait)
  -h, --help               show this text

Numbers may be written in hex with 0x. Options and actions may be mixed.

Actions, sent in the order given:
  move DX DY               move the pointer by DX, DY pixels (-32768 to 32767)
  button left|right down|up
                           press or release a button; it stays held in the
                           mouse updates that follow until it is released
  scroll DY                turn the wheel by DY device units, positive towards
                           the user (-32768 to 32767)
  volume STEPS             change the volume by STEPS, positive louder
                           (-128 to 127)
  key VKEY                 press a key, by name or number (0 to 65535)
  text TEXT                type TEXT, one mouse update per UTF-16 code unit
  gesture G                a gesture, by name or number (0 to 255); needs
                           --protocol 2 or 3
  hello                    a datagram of header only: announces the device
                           and asks a paired receiver for a confirmation
  raw HEX                  send the bytes HEX as they are, as one datagram
                           ("02 05 41", "020541" and "02:05:41" are the same)

Every action but gesture, hello and raw is one mouse update (text is one
per code unit), and every mouse update carries the state of both buttons.
With protocol 2 or 3, the records of consecutive actions share a datagram of
at most 1400 bytes; hello and raw always send a datagram of their own.

Key names: %1
Gesture names: %2
Names may also be given with their Key or Gesture prefix; case does not
matter.

Replies are printed on standard output as they arrive, a header line and
then one line per record, for example:
  reply from 192.168.1.10:12455: name "DESK", id "DESK", kind 1, protocol 2, software version 3.2
    pairing confirmation
A reply that does not decode is printed as "garbled" with its bytes in hex;
a reply holding records that the decoder skips ends with a "bytes:" line.
A summary goes to standard error at the end.

Exit status:
  0  everything was sent (and, with --replies, enough replies arrived)
  1  the network failed, or fewer replies than --replies arrived
  2  the command line is wrong

Examples:
  nolu-device hello
      announce the default device to the receiver on this computer
  nolu-device --host 192.168.1.10 --name Phone --id phone-1 move 40 -20
      move the pointer of the computer at 192.168.1.10
  nolu-device --replies 1 --wait 3000 hello
      succeeds only if the receiver confirms pairing within 3 seconds
  nolu-device --repeat 50 --interval 20 move 8 0
      glide the pointer 400 pixels to the right in one second
  nolu-device button left down move 100 0 button left up
      drag with the left button
  nolu-device text "Hello, world" key enter
      type a line
  nolu-device gesture SwitchWindowForward
      open the window switcher
  nolu-device --protocol 1 move 10 10
      the same, as an older app would send it
  nolu-device raw "02 05 41"
      send a truncated datagram; the receiver must drop it
)");
    return text.arg(PhNames::virtualKeyNames().join(QStringLiteral(", ")),
                    PhNames::gestureNames().join(QStringLiteral(", ")));
}

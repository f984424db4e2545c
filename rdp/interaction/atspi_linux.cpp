#include "atspi_linux.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QHash>
#include <QString>
#include <QStringList>

#include <unistd.h>

#include <climits>
#include <memory>
#include <utility>

namespace {

// milliseconds one accessibility call may take; the answer comes from
// another application's GUI thread, and a hung one must not freeze ours.
constexpr int CallTimeout = 150;
// The calls block the GUI thread, so each event has one budget for all its
// calls together (milliseconds): a slow application loses its answers, the
// window keeps its responsiveness. A click needs a dozen calls, a caret
// report four.
constexpr int HitTestBudget = 80;
constexpr int CaretBudget = 50;
// Bytes of a role name kept; the rest of a hostile one is never looked at.
constexpr std::size_t MaxRoleNameBytes = 256;
// Deepest accessible tree walked below a window.
constexpr int MaxDepth = 64;
// Levels above the deepest element searched for the text field it is part of.
constexpr int MaxTextFieldLevels = 2;
// Applications whose process id is remembered; the cache starts over beyond.
constexpr int MaxKnownApplications = 256;

// Result codes of the connection to the accessibility bus.
constexpr std::int32_t NoSessionBus = -1;
constexpr std::int32_t NoBusAddress = -2;
constexpr std::int32_t NoAccessibilityBus = -3;
// Hit test result code for a call that failed or timed out.
constexpr std::int32_t CallFailed = -4;

// Screen coordinates in AT-SPI calls.
constexpr uint ScreenCoordinates = 0;

// AT-SPI roles (atspi-constants.h). Mapped to the listener's roles:
//   text, entry, password text, terminal, edit bar, document text -> Text
//   (AT-SPI has no hot-key field or IP address role: nothing maps there)
//   combo box -> ComboBox, spin button -> SpinButton, push button ->
//   PushButton, document frame -> Document, anything else -> Client.
constexpr uint AtspiComboBox = 11;
constexpr uint AtspiPasswordText = 40;
constexpr uint AtspiPushButton = 43;
constexpr uint AtspiSpinButton = 52;
constexpr uint AtspiTerminal = 60;
constexpr uint AtspiText = 61;
constexpr uint AtspiEditBar = 77;
constexpr uint AtspiEntry = 79;
constexpr uint AtspiDocumentFrame = 82;
constexpr uint AtspiDocumentText = 94;

// AT-SPI states: bit numbers in a 64-bit set sent as two 32-bit words.
constexpr int AtspiEditable = 7;
constexpr int AtspiFocusable = 11;
constexpr int AtspiFocused = 12;
constexpr int AtspiShowing = 25;
constexpr int AtspiReadOnly = 43;

const QString RegistryService = QStringLiteral("org.a11y.atspi.Registry");
const QString RootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString NullPath = QStringLiteral("/org/a11y/atspi/null");
const QString AccessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString ComponentInterface = QStringLiteral("org.a11y.atspi.Component");
const QString TextInterface = QStringLiteral("org.a11y.atspi.Text");

struct Element
{
    QString service;
    QString path;

    bool isNull() const { return service.isEmpty() || path.isEmpty() || path == NullPath; }
};

Element readElement(const QDBusArgument &argument)
{
    Element element;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> element.service >> path;
    argument.endStructure();
    element.path = path.path();
    return element;
}

bool hasState(const QList<uint> &words, int bit)
{
    const int word = bit / 32;
    return word < words.size() && (words.at(word) & (1u << (bit % 32)));
}

// The connection to the accessibility bus, and what the hit test learnt for
// the caret.
struct Bus
{
    std::unique_ptr<QDBusConnection> connection;
    QString connectionName;
    Element lastText; // the text element the last hit test found
    QHash<QString, uint> processOf; // bus name of an application -> its pid

    // One call; an empty message on failure or time-out.
    QDBusMessage call(const Element &element, const QString &interface, const QString &method,
                      const QVariantList &arguments = {}, int timeout = CallTimeout)
    {
        if (!connection || !connection->isConnected() || timeout <= 0)
            return {};
        QDBusMessage message = QDBusMessage::createMethodCall(element.service, element.path, interface, method);
        message.setArguments(arguments);
        // Block without spinning the event loop: nothing else of the GUI
        // thread runs while the answer is awaited.
        const QDBusMessage reply = connection->call(message, QDBus::Block, timeout);
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return reply;
    }

    QVariant property(const Element &element, const QString &interface, const QString &name, int timeout)
    {
        const QDBusMessage reply = call(element, QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"), { interface, name }, timeout);
        if (reply.arguments().isEmpty())
            return {};
        return reply.arguments().constFirst().value<QDBusVariant>().variant();
    }

    // False when the call failed; an element may well have no children.
    bool children(const Element &element, QList<Element> &found, int timeout)
    {
        found.clear();
        const QDBusMessage reply = call(element, AccessibleInterface, QStringLiteral("GetChildren"), {}, timeout);
        if (reply.arguments().isEmpty())
            return false;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd())
            found.append(readElement(argument));
        argument.endArray();
        return true;
    }

    bool role(const Element &element, uint &value, int timeout)
    {
        const QDBusMessage reply = call(element, AccessibleInterface, QStringLiteral("GetRole"), {}, timeout);
        if (reply.arguments().isEmpty())
            return false;
        value = reply.arguments().constFirst().toUInt();
        return true;
    }

    bool state(const Element &element, QList<uint> &words, int timeout)
    {
        const QDBusMessage reply = call(element, AccessibleInterface, QStringLiteral("GetState"), {}, timeout);
        if (reply.arguments().isEmpty())
            return false;
        words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
        return true;
    }

    bool extents(const Element &element, int &x, int &y, int &width, int &height, int timeout)
    {
        const QDBusMessage reply = call(element, ComponentInterface, QStringLiteral("GetExtents"),
                                        { ScreenCoordinates }, timeout);
        if (reply.arguments().isEmpty())
            return false;
        const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
        argument.beginStructure();
        argument >> x >> y >> width >> height;
        argument.endStructure();
        return true;
    }

    Element parent(const Element &element, int timeout)
    {
        const QVariant value = property(element, AccessibleInterface, QStringLiteral("Parent"), timeout);
        if (!value.canConvert<QDBusArgument>())
            return {};
        return readElement(value.value<QDBusArgument>());
    }

    // The process of an application's bus name, 0 when unknown.
    uint processId(const QString &service, int timeout)
    {
        const auto known = processOf.constFind(service);
        if (known != processOf.constEnd())
            return *known;
        const QDBusMessage reply = call({ QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus") },
                                        QStringLiteral("org.freedesktop.DBus"),
                                        QStringLiteral("GetConnectionUnixProcessID"), { service }, timeout);
        if (reply.arguments().isEmpty())
            return 0;
        if (processOf.size() >= MaxKnownApplications)
            processOf.clear();
        const uint pid = reply.arguments().constFirst().toUInt();
        processOf.insert(service, pid);
        return pid;
    }
};

int remaining(const QDeadlineTimer &deadline)
{
    return int(qMin<qint64>(CallTimeout, deadline.remainingTime()));
}

std::int32_t mapRole(uint role)
{
    switch (role) {
    case AtspiText:
    case AtspiEntry:
    case AtspiPasswordText:
    case AtspiTerminal:
    case AtspiEditBar:
    case AtspiDocumentText:
        return Interaction::RoleText;
    case AtspiComboBox:
        return Interaction::RoleComboBox;
    case AtspiSpinButton:
        return Interaction::RoleSpinButton;
    case AtspiPushButton:
        return Interaction::RolePushButton;
    case AtspiDocumentFrame:
        return Interaction::RoleDocument;
    default:
        return Interaction::RoleClient;
    }
}

// Toolkits disagree on how a field says it takes no input: GTK leaves out
// "editable", Qt sets "read-only". Either makes the element read-only here.
std::uint32_t mapState(const QList<uint> &words, uint role)
{
    std::uint32_t state = 0;
    if (!hasState(words, AtspiEditable) || hasState(words, AtspiReadOnly))
        state |= Interaction::StateReadOnly;
    if (hasState(words, AtspiFocused))
        state |= Interaction::StateFocused;
    if (hasState(words, AtspiFocusable))
        state |= Interaction::StateFocusable;
    if (!hasState(words, AtspiShowing))
        state |= Interaction::StateInvisible;
    if (role == AtspiPasswordText)
        state |= Interaction::StateProtected;
    return state;
}

class AtspiDocumentManager : public Interaction::DocumentManager
{
public:
    explicit AtspiDocumentManager(std::shared_ptr<Bus> bus) : bus(std::move(bus)) {}
    ~AtspiDocumentManager() override { release(); }

    std::int32_t create(bool &held) override
    {
        held = false;
        static int attempt = 0;
        const QString name = QStringLiteral("nolu-a11y-%1").arg(++attempt);

        // The session bus only tells where the accessibility bus is. Its
        // address is read afresh each time, so a bus that came back later
        // is found by the next attempt.
        const QString sessionName = name + QStringLiteral("-session");
        const QByteArray sessionAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        QString address;
        {
            QDBusConnection session = sessionAddress.isEmpty()
                    ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, sessionName)
                    : QDBusConnection::connectToBus(QString::fromLocal8Bit(sessionAddress), sessionName);
            if (session.isConnected()) {
                QDBusMessage message = QDBusMessage::createMethodCall(
                        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                        QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
                // The bus launcher may be started on demand: allow it a moment.
                const QDBusMessage reply = session.call(message, QDBus::Block, 10 * CallTimeout);
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                    address = reply.arguments().constFirst().toString();
            }
            const bool connected = session.isConnected();
            session = QDBusConnection(QString());
            QDBusConnection::disconnectFromBus(sessionName);
            if (!connected)
                return NoSessionBus;
        }
        if (address.isEmpty())
            return NoBusAddress;

        auto connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
        if (!connection->isConnected()) {
            connection.reset();
            QDBusConnection::disconnectFromBus(name);
            return NoAccessibilityBus;
        }
        release();
        bus->connection = std::move(connection);
        bus->connectionName = name;
        held = true;
        return 0;
    }

    void release() override
    {
        if (!bus->connection)
            return;
        bus->connection.reset();
        QDBusConnection::disconnectFromBus(bus->connectionName);
        bus->lastText = {};
        bus->processOf.clear();
    }

private:
    std::shared_ptr<Bus> bus;
};

class AtspiHitTester : public Interaction::HitTester
{
public:
    AtspiHitTester(std::shared_ptr<Bus> bus, ProcessAtPoint processAt)
        : bus(std::move(bus)), processAt(std::move(processAt)) {}

    Interaction::Hit hitTest(std::int32_t x, std::int32_t y) override
    {
        Interaction::Hit hit;
        bus->lastText = {};
        if (!bus->connection) {
            hit.error = NoAccessibilityBus;
            return hit;
        }
        const QDeadlineTimer deadline(HitTestBudget);
        QList<Element> applications;
        if (!bus->children({ RegistryService, RootPath }, applications, remaining(deadline))) {
            hit.error = CallFailed;
            return hit;
        }
        const uint self = uint(getpid());
        const uint onTop = processAt ? processAt(x, y) : 0;
        // Our own windows answer from this very thread, which is waiting:
        // asking them would only run into the time-out.
        if (onTop == self) {
            hit.outcome = Interaction::Hit::NoObject;
            return hit;
        }
        QList<Element> candidates;
        if (onTop) {
            for (const Element &application : std::as_const(applications)) {
                if (!application.isNull() && bus->processId(application.service, remaining(deadline)) == onTop)
                    candidates.append(application);
            }
        }
        // The window's owner is unknown, or shows no accessible application:
        // every application is asked in turn.
        if (candidates.isEmpty())
            candidates = applications;
        Element found;
        for (const Element &application : std::as_const(candidates)) {
            if (deadline.hasExpired())
                break;
            if (application.isNull() || bus->processId(application.service, remaining(deadline)) == self)
                continue;
            found = elementAt(application, x, y, deadline);
            if (!found.isNull())
                break;
        }
        if (found.isNull()) {
            hit.outcome = Interaction::Hit::NoObject;
            return hit;
        }
        describe(found, hit, deadline);
        return hit;
    }

    std::string stateText(std::uint32_t flag) override
    {
        switch (flag) {
        case Interaction::StateFocused: return "focused";
        case Interaction::StateReadOnly: return "read only";
        case Interaction::StateInvisible: return "invisible";
        case Interaction::StateFocusable: return "focusable";
        case Interaction::StateProtected: return "protected";
        default: return "unknown";
        }
    }

private:
    // The deepest element under the point in one application's showing
    // windows, or a null element.
    Element elementAt(const Element &application, int x, int y, const QDeadlineTimer &deadline)
    {
        const QVariantList point { x, y, ScreenCoordinates };
        QList<Element> windows;
        bus->children(application, windows, remaining(deadline));
        for (const Element &window : std::as_const(windows)) {
            QList<uint> words;
            if (window.isNull() || !bus->state(window, words, remaining(deadline)) || !hasState(words, AtspiShowing))
                continue;
            const QDBusMessage contains = bus->call(window, ComponentInterface, QStringLiteral("Contains"),
                                                    point, remaining(deadline));
            if (contains.arguments().isEmpty() || !contains.arguments().constFirst().toBool())
                continue;
            Element current = window;
            for (int depth = 0; depth < MaxDepth && !deadline.hasExpired(); ++depth) {
                const QDBusMessage reply = bus->call(current, ComponentInterface,
                                                     QStringLiteral("GetAccessibleAtPoint"), point, remaining(deadline));
                if (reply.arguments().isEmpty())
                    break;
                const Element child = readElement(reply.arguments().constFirst().value<QDBusArgument>());
                if (child.isNull() || (child.service == current.service && child.path == current.path))
                    break;
                current = child;
                uint role = 0;
                if (bus->role(current, role, remaining(deadline)) && mapRole(role) == Interaction::RoleText)
                    return current;
            }
            return textFieldAround(current, window, deadline);
        }
        return {};
    }

    // A text field is hit as a whole: the viewport or scroll bars a toolkit
    // shows inside it, and that some toolkits answer for the point, are
    // parts of the field.
    Element textFieldAround(const Element &deepest, const Element &window, const QDeadlineTimer &deadline)
    {
        Element current = deepest;
        for (int level = 0; level < MaxTextFieldLevels; ++level) {
            current = bus->parent(current, remaining(deadline));
            uint role = 0;
            if (current.isNull() || (current.service == window.service && current.path == window.path)
                    || !bus->role(current, role, remaining(deadline)))
                break;
            if (mapRole(role) == Interaction::RoleText)
                return current;
        }
        return deepest;
    }

    void describe(const Element &element, Interaction::Hit &hit, const QDeadlineTimer &deadline)
    {
        uint atspiRole = 0;
        QList<uint> words;
        int x = 0, y = 0, width = 0, height = 0;
        if (!bus->role(element, atspiRole, remaining(deadline)) || !bus->state(element, words, remaining(deadline))
                || !bus->extents(element, x, y, width, height, remaining(deadline))) {
            hit.error = CallFailed;
            return;
        }
        const QDBusMessage name = bus->call(element, AccessibleInterface, QStringLiteral("GetRoleName"), {}, remaining(deadline));
        hit.outcome = Interaction::Hit::Found;
        hit.roleIsNumber = true;
        hit.role = mapRole(atspiRole);
        hit.roleText = name.arguments().isEmpty()
                ? std::to_string(atspiRole)
                : name.arguments().constFirst().toString().left(int(MaxRoleNameBytes)).toStdString();
        hit.state = mapState(words, atspiRole);
        hit.left = x;
        hit.top = y;
        hit.width = width;
        hit.height = height;
        if (hit.role == Interaction::RoleText)
            bus->lastText = element;
    }

    std::shared_ptr<Bus> bus;
    ProcessAtPoint processAt;
};

// The caret of the text field that the last click hit, while it has the
// focus: that is where typing goes, and AT-SPI has no cheap question for
// "the focused element of the desktop".
class AtspiCaretReader : public Interaction::CaretReader
{
public:
    explicit AtspiCaretReader(std::shared_ptr<Bus> bus) : bus(std::move(bus)) {}

    bool caret(Interaction::Edges &rect) override
    {
        const Element text = bus->lastText;
        const QDeadlineTimer deadline(CaretBudget);
        QList<uint> words;
        if (text.isNull() || !bus->state(text, words, remaining(deadline)) || !hasState(words, AtspiFocused))
            return false;
        bool offsetRead = false, countRead = false;
        const int offset = bus->property(text, TextInterface, QStringLiteral("CaretOffset"), remaining(deadline))
                                   .toInt(&offsetRead);
        const int count = bus->property(text, TextInterface, QStringLiteral("CharacterCount"), remaining(deadline))
                                  .toInt(&countRead);
        if (!offsetRead || !countRead || offset < 0)
            return false;

        // A caret is a bar one pixel wide at the left edge of the character
        // after it. After the last character it stands at that character's
        // right edge; in an empty field at the left edge of the field. A
        // field that hides where its characters are (a password field)
        // reports empty extents: no caret then, the field stands in.
        int x = 0, y = 0, width = 0, height = 0;
        bool atRightEdge = false;
        if (offset < count) {
            if (!characterExtents(text, offset, x, y, width, height, deadline))
                return false;
        } else if (count > 0) {
            if (!characterExtents(text, count - 1, x, y, width, height, deadline))
                return false;
            atRightEdge = true;
        } else if (!bus->extents(text, x, y, width, height, remaining(deadline))) {
            return false;
        }
        if (height <= 0 || width < 0)
            return false;
        // 64 bits, so that extents near the integer limits cannot overflow;
        // edges beyond them are out of every screen and end there.
        const qint64 left = atRightEdge ? qint64(x) + width : x;
        auto edge = [](qint64 value) { return std::int32_t(qBound(qint64(INT_MIN), value, qint64(INT_MAX))); };
        // Right and bottom one past the caret, as the system reports a caret.
        rect = { edge(left), y, edge(left + 1), edge(qint64(y) + height) };
        return true;
    }

private:
    bool characterExtents(const Element &text, int offset, int &x, int &y, int &width, int &height,
                          const QDeadlineTimer &deadline)
    {
        const QDBusMessage reply = bus->call(text, TextInterface, QStringLiteral("GetCharacterExtents"),
                                             { offset, ScreenCoordinates }, remaining(deadline));
        if (reply.arguments().size() < 4)
            return false;
        x = reply.arguments().at(0).toInt();
        y = reply.arguments().at(1).toInt();
        width = reply.arguments().at(2).toInt();
        height = reply.arguments().at(3).toInt();
        return true;
    }

    std::shared_ptr<Bus> bus;
};

} // namespace

Interaction::Seams createAtspiSeams(ProcessAtPoint processAt)
{
    auto bus = std::make_shared<Bus>();
    Interaction::Seams seams;
    seams.hitTester = std::make_unique<AtspiHitTester>(bus, std::move(processAt));
    seams.caretReader = std::make_unique<AtspiCaretReader>(bus);
    seams.documentManager = std::make_unique<AtspiDocumentManager>(bus);
    return seams;
}

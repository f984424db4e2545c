/*
 * Follows left-button releases anywhere on the desktop and turns each into a click report. The
 * static hook callback stores the point in the single instance and restarts a one-shot timer; when
 * it fires, processMouseUp asks the hit tester what lies there, clamps the element's bounds to the
 * virtual screen and, for a writable text role, asks the caret reader for a narrower rectangle.
 * isListening is true only once start has both installed the hook and created the document
 * manager, and each kind of failure is logged only when it changes.
 */
#include "interactionlistener.h"

#include "interactionsystemfactory.h"

#include <QDebug>

#include <algorithm>
#include <climits>

namespace {

// milliseconds from the last release to the hit test; long enough for the
// clicked application to take the focus, and it folds releases that come
// closer together into one.
constexpr int MouseUpDelay = 1;

// Characters of an application's string that go into one log line.
constexpr int MaxLoggedCharacters = 200;

// Bounds for seams that do not tell the virtual screen: far beyond any
// screen, and far from overflowing a QRect's width.
constexpr qint64 WideBound = 1 << 24;

QString cut(const std::string &text)
{
    // At most 4 × 200 = 800 bytes are decoded, enough for 200 characters of up to four UTF-8 bytes
    // each, so a huge string is never decoded whole.
    QString line = QString::fromUtf8(text.data(), qsizetype(std::min<std::size_t>(text.size(), 4 * MaxLoggedCharacters)));
    // The ellipsis also marks dropped bytes; e.g. 1000 ASCII bytes decode to 800 characters, which
    // are cut to 200 plus "...".
    if (line.size() > MaxLoggedCharacters || text.size() > 4 * MaxLoggedCharacters)
        line = line.left(MaxLoggedCharacters) + QStringLiteral("...");
    return line;
}

} // namespace

// The hook callback is static and has no context, so it reaches the listener only through this
// pointer; the destructor clears it only while it still points at that listener.
InteractionListener *InteractionListener::instance = nullptr;

InteractionListener::InteractionListener(QObject *parent)
    : InteractionListener(createInteractionSeams(), parent)
{
}

InteractionListener::InteractionListener(Interaction::Seams systemSeams, QObject *parent)
    : InteractionListenerBase(parent)
    , seams(std::move(systemSeams))
{
    // Each release restarts the timer, so releases closer together than the interval fold into one
    // processMouseUp for the last stored point.
    mouseUpTimer.setSingleShot(true);
    mouseUpTimer.setInterval(MouseUpDelay);
    connect(&mouseUpTimer, &QTimer::timeout, this, &InteractionListener::processMouseUp);
    instance = this;
}

InteractionListener::~InteractionListener()
{
    // The hook goes first, so it never reaches a listener being destroyed.
    stop();
    if (documentManagerHeld) {
        seams.documentManager->release();
        documentManagerHeld = false;
    }
    if (instance == this)
        instance = nullptr;
}

bool InteractionListener::isListening() const
{
    return hookInstalled && documentManagerHeld;
}

void InteractionListener::start()
{
    if (!seams.hook->supported()) {
        if (!unsupportedSaid)
            qWarning().noquote() << QStringLiteral("Clicks into text fields cannot be followed on this desktop: it "
                                                   "offers no global pointer hook. Not trying again.");
        unsupportedSaid = true;
        return;
    }
    // A half-started listener retries only what it is missing, and logs a
    // failure again only when it changes.
    if (!hookInstalled) {
        std::uint32_t error = 0;
        // On success error stays 0, and lastHookError is reset, so a later failure with the same
        // code is logged again.
        hookInstalled = seams.hook->install(&InteractionListener::onHookLeftButtonReleased, error);
        if (!hookInstalled && error != lastHookError)
            qCritical().noquote() << QStringLiteral("Failed to set hook: ") + QString::number(error);
        lastHookError = hookInstalled ? 0 : error;
    }
    if (!documentManagerHeld) {
        bool held = false;
        const std::int32_t result = seams.documentManager->create(held);
        // Held only when create reports no error and also sets held; e.g. result 0 with held false
        // gives failure INT_MIN, logged once as its own case.
        documentManagerHeld = result >= 0 && held;
        // 0 marks "no failure"; a reference missing despite success counts as
        // a failure of its own.
        const std::int32_t failure = documentManagerHeld ? 0 : (result < 0 ? result : INT_MIN);
        if (failure != 0 && failure != lastManagerResult) {
            if (result < 0)
                qCritical().noquote() << QStringLiteral("Failed to create ClientDocMgr: ") + QString::number(result);
            else
                qCritical().noquote() << QStringLiteral("No error, but ClientDocMgr is still null! ") + QString::number(result);
        }
        lastManagerResult = failure;
    }
}

void InteractionListener::stop()
{
    if (!hookInstalled)
        return;
    seams.hook->remove();
    hookInstalled = false;
}

bool InteractionListener::updateCaretPos()
{
    Interaction::Edges caret;
    if (!seams.caretReader->caret(caret))
        return false;
    qint64 left = caret.left, top = caret.top, right = caret.right, bottom = caret.bottom;
    // An empty or off-screen caret makes the caller fall back to the field's rectangle.
    if (!clampToScreen(left, top, right, bottom))
        return false;
    textInputRect = QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)));
    return true;
}

bool InteractionListener::clampToScreen(qint64 &left, qint64 &top, qint64 &right, qint64 &bottom) const
{
    if (right <= left || bottom <= top)
        return false;
    // Without a virtualScreen seam the bounds are ±2^24, so even a clamped width of 2^25 fits an
    // int.
    Interaction::Edges screen{ int(-WideBound), int(-WideBound), int(WideBound), int(WideBound) };
    if (seams.virtualScreen)
        screen = seams.virtualScreen();
    left = std::max<qint64>(left, screen.left);
    top = std::max<qint64>(top, screen.top);
    right = std::min<qint64>(right, screen.right);
    bottom = std::min<qint64>(bottom, screen.bottom);
    return right > left && bottom > top;
}

void InteractionListener::logHitFailure(const QString &line)
{
    if (line != lastHitFailure)
        qDebug().noquote() << line;
    lastHitFailure = line;
}

void InteractionListener::onHookLeftButtonReleased(std::int32_t x, std::int32_t y)
{
    // Sits on the path of every click of the desktop: store and go.
    if (!instance)
        return;
    instance->mouseUpX = x;
    instance->mouseUpY = y;
    instance->mouseUpTimer.start();
}

void InteractionListener::processMouseUp()
{
    type = Other;
    QRect candidate;

    const Interaction::Hit hit = seams.hitTester->hitTest(mouseUpX, mouseUpY);
    if (hit.outcome == Interaction::Hit::Failed) {
        logHitFailure(QStringLiteral("AAUI: Error: %1").arg(hit.error));
    } else if (hit.outcome == Interaction::Hit::NoObject) {
        logHitFailure(QStringLiteral("No IAccessible object!"));
    } else {
        // Cleared on a found hit, so the next failure is logged even if it repeats the one before.
        lastHitFailure.clear();
        qDebug().noquote() << QStringLiteral("Role: ") + cut(hit.roleText);
        qint64 left = hit.left, top = hit.top;
        // Added in 64 bits, so a width near INT_MAX cannot overflow before clamping; a rectangle
        // lying off every screen leaves candidate null.
        qint64 right = left + hit.width, bottom = top + hit.height;
        if (clampToScreen(left, top, right, bottom))
            candidate = QRect(int(left), int(top), int(right - left), int(bottom - top));
        logStates(hit.state);

        const bool textRole = hit.roleIsNumber
                && (hit.role == Interaction::RoleText || hit.role == Interaction::RoleHotKeyField
                    || hit.role == Interaction::RoleIpAddress);
        // Read-only fields stay Other; for writable ones the caret wins, and the field's clamped
        // bounds, possibly null, stand in when no caret is read.
        if (textRole && !(hit.state & Interaction::StateReadOnly)) {
            type = TextInput;
            if (!updateCaretPos())
                textInputRect = candidate;
        }
    }

    // A miss or off-screen hit leaves candidate null, so moving from a field to empty space emits
    // one null rectangle, and nothing further until it changes.
    if (candidate != clickRect) {
        clickRect = candidate;
        qDebug() << "New Click Rect (AAUI): " << clickRect;
        Q_EMIT newClickRect(clickRect);
    }
    Q_EMIT clicked(false, type, QPoint(mouseUpX, mouseUpY));
}

void InteractionListener::logStates(std::uint32_t state)
{
    // Every set bit of the 32 is named by the hit tester, one log line per flag.
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        const std::uint32_t flag = std::uint32_t(1) << bit;
        if (state & flag)
            qDebug().noquote() << QStringLiteral("State: ") + cut(seams.hitTester->stateText(flag));
    }
}

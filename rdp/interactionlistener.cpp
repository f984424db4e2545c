#include "interactionlistener.h"

#include "interactionsystemfactory.h"

#include <QDebug>

namespace {

// milliseconds from the last release to the hit test; long enough for the
// clicked application to take the focus, and it folds releases that come
// closer together into one.
constexpr int MouseUpDelay = 1;

} // namespace

InteractionListener *InteractionListener::instance = nullptr;

InteractionListener::InteractionListener(QObject *parent)
    : InteractionListener(createInteractionSeams(), parent)
{
}

InteractionListener::InteractionListener(Interaction::Seams systemSeams, QObject *parent)
    : InteractionListenerBase(parent)
    , seams(std::move(systemSeams))
{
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
    // A half-started listener retries only what it is missing.
    if (!hookInstalled) {
        std::uint32_t error = 0;
        hookInstalled = seams.hook->install(&InteractionListener::onHookLeftButtonReleased, error);
        if (!hookInstalled)
            qCritical().noquote() << QStringLiteral("Failed to set hook: ") + QString::number(error);
    }
    if (!documentManagerHeld) {
        bool held = false;
        const std::int32_t result = seams.documentManager->create(held);
        if (result < 0)
            qCritical().noquote() << QStringLiteral("Failed to create ClientDocMgr: ") + QString::number(result);
        else if (!held)
            qCritical().noquote() << QStringLiteral("No error, but ClientDocMgr is still null! ") + QString::number(result);
        documentManagerHeld = result >= 0 && held;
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
    textInputRect = QRect(QPoint(caret.left, caret.top), QPoint(caret.right, caret.bottom));
    return true;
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
        qDebug().noquote() << QStringLiteral("AAUI: Error: %1").arg(hit.error);
    } else if (hit.outcome == Interaction::Hit::NoObject) {
        qDebug().noquote() << QStringLiteral("No IAccessible object!");
    } else {
        qDebug().noquote() << QStringLiteral("Role: ") + QString::fromStdString(hit.roleText);
        candidate = QRect(hit.left, hit.top, hit.width, hit.height);
        logStates(hit.state);

        const bool textRole = hit.roleIsNumber
                && (hit.role == Interaction::RoleText || hit.role == Interaction::RoleHotKeyField
                    || hit.role == Interaction::RoleIpAddress);
        if (textRole && !(hit.state & Interaction::StateReadOnly)) {
            type = TextInput;
            if (!updateCaretPos())
                textInputRect = candidate;
        }
    }

    if (candidate != clickRect) {
        clickRect = candidate;
        qDebug() << "New Click Rect (AAUI): " << clickRect;
        Q_EMIT newClickRect(clickRect);
    }
    Q_EMIT clicked(false, type, QPoint(mouseUpX, mouseUpY));
}

void InteractionListener::logStates(std::uint32_t state)
{
    for (std::uint32_t bit = 0; bit < 32; ++bit) {
        const std::uint32_t flag = std::uint32_t(1) << bit;
        if (state & flag)
            qDebug().noquote() << QStringLiteral("State: ") + QString::fromStdString(seams.hitTester->stateText(flag));
    }
}

#ifndef NOLU_INTERACTIONLISTENER_H
#define NOLU_INTERACTIONLISTENER_H

#include "interactionlistenerbase.h"
#include "interactionsystem.h"

#include <QRect>
#include <QTimer>

#include <cstdint>

// Watches every left-button release on the desktop and, 1 ms after the
// last one, asks the accessibility interface what was hit. Lives in the GUI
// thread; one per process, because the hook reaches it without context.
class InteractionListener : public InteractionListenerBase
{
    Q_OBJECT

public:
    // Uses the desktop this process runs on.
    explicit InteractionListener(QObject *parent = nullptr);
    // Uses the given seams; every one must be set.
    InteractionListener(Interaction::Seams seams, QObject *parent = nullptr);
    ~InteractionListener() override;

    bool isListening() const override;

    // Where text input currently happens, caret or text field, in screen
    // pixels, within the virtual screen; null until a text field was hit,
    // and after a hit whose field lies nowhere on the screens.
    QRect textInputRect;

Q_SIGNALS:
    // Same as the base's; this is the one that is emitted.
    void clicked(bool wasMe, InteractionListenerBase::WidgetType type, QPoint point);
    void newClickRect(QRect rect);

public Q_SLOTS:
    void start() override;
    void stop() override;
    bool updateCaretPos();

private Q_SLOTS:
    void processMouseUp();

private:
    static void onHookLeftButtonReleased(std::int32_t x, std::int32_t y);
    void logStates(std::uint32_t state);
    // Clamps a rectangle an application reported, right and bottom one
    // past, to the virtual screen; false when it is empty, inverted or lies
    // off the screens. 64 bits wide, so that no extent can overflow.
    bool clampToScreen(qint64 &left, qint64 &top, qint64 &right, qint64 &bottom) const;
    // Logs a failure of the hit test once until the outcome changes.
    void logHitFailure(const QString &line);

    WidgetType type = Other;
    std::int32_t mouseUpX = 0;
    std::int32_t mouseUpY = 0;
    QRect clickRect; // accessible location of the element the last click hit
    bool hookInstalled = false;
    QTimer mouseUpTimer;
    bool documentManagerHeld = false;
    // The desktop has no hook at all: said once, never tried.
    bool unsupportedSaid = false;
    // The last failures logged, so that a repeated one is not logged again.
    QString lastHitFailure;
    std::uint32_t lastHookError = 0;
    std::int32_t lastManagerResult = 0;

    Interaction::Seams seams;

    static InteractionListener *instance;
};

#endif // NOLU_INTERACTIONLISTENER_H

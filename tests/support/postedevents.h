#ifndef NOLU_TEST_POSTEDEVENTS_H
#define NOLU_TEST_POSTEDEVENTS_H

#include <QCoreApplication>
#include <QEvent>

// Delivers the events of `type` posted in this thread to `receiver` (to any
// object when null), and the ones their handlers post in turn, until none
// is left: what the event loop would do next, without waiting for it. A
// queued slot that queues another call, or a layout whose new size asks its
// parent's layout to run, takes several rounds.
inline void deliverPostedEvents(QObject *receiver, QEvent::Type type)
{
    class Counter : public QObject
    {
    public:
        Counter(QObject *receiver, QEvent::Type type) : receiver(receiver), type(type) {}
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            delivered += event->type() == type && (!receiver || watched == receiver);
            return false;
        }
        QObject *const receiver;
        const QEvent::Type type;
        int delivered = 0;
    } counter(receiver, type);
    QCoreApplication::instance()->installEventFilter(&counter);
    // Bounded, in case handlers keep posting to each other for ever.
    for (int round = 0; round < 100; ++round) {
        counter.delivered = 0;
        QCoreApplication::sendPostedEvents(receiver, type);
        if (counter.delivered == 0)
            break;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
}

#endif // NOLU_TEST_POSTEDEVENTS_H

// The queue of portal notify calls waiting behind the one in flight: what
// adds up, what keeps its order, and what goes first when a flood fills it.

#include "portalinputqueue_linux.h"

#include <QTest>

namespace {

PortalNotification motion(double dx, double dy)
{
    PortalNotification notification;
    notification.dx = dx;
    notification.dy = dy;
    return notification;
}

PortalNotification call(PortalNotification::Kind kind, int code, int value)
{
    PortalNotification notification;
    notification.kind = kind;
    notification.code = code;
    notification.value = value;
    return notification;
}

PortalNotification press(int key) { return call(PortalNotification::Keysym, key, 1); }
PortalNotification release(int key) { return call(PortalNotification::Keysym, key, 0); }
PortalNotification wheel(int steps) { return call(PortalNotification::Axis, 0, steps); }
PortalNotification button(int code, int state) { return call(PortalNotification::Button, code, state); }

// One short line per queued call, in order: "m 3,4", "a0 -2", "k97+", "b272-".
QString describe(PortalInputQueue queue)
{
    QStringList lines;
    while (!queue.isEmpty()) {
        const PortalNotification next = queue.take();
        switch (next.kind) {
        case PortalNotification::Motion:
            lines << QStringLiteral("m %1,%2").arg(next.dx).arg(next.dy);
            break;
        case PortalNotification::Axis:
            lines << QStringLiteral("a%1 %2").arg(next.code).arg(next.value);
            break;
        default:
            lines << QStringLiteral("%1%2%3")
                         .arg(next.kind == PortalNotification::Button ? QLatin1Char('b') : QLatin1Char('k'))
                         .arg(next.code)
                         .arg(next.value ? QLatin1Char('+') : QLatin1Char('-'));
        }
    }
    return lines.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(QList<PortalNotification>)

class tst_PortalInputQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void order_data();
    void order();
    void fullQueueDropsMotionFirstNeverARelease();
    void floodOfPressesStaysBounded();
};

void tst_PortalInputQueue::order_data()
{
    using Calls = QList<PortalNotification>;
    QTest::addColumn<Calls>("pushed");
    QTest::addColumn<QString>("queued");

    QTest::newRow("moves add up") << Calls { motion(1, 2), motion(3, -4), motion(0.5, 0) } << "m 4.5,-2";
    QTest::newRow("wheel steps add up") << Calls { wheel(-1), wheel(-2) } << "a0 -3";
    QTest::newRow("other axis stays apart") << Calls { wheel(1), call(PortalNotification::Axis, 1, 1) } << "a0 1 a1 1";
    QTest::newRow("a drag keeps its moves between press and release")
        << Calls { motion(1, 0), button(272, 1), motion(2, 0), motion(3, 0), button(272, 0), motion(4, 0) }
        << "m 1,0 b272+ m 5,0 b272- m 4,0";
    QTest::newRow("typing keeps its order")
        << Calls { press(72), release(72), press(105), press(33), release(105), release(33) }
        << "k72+ k72- k105+ k33+ k105- k33-";
    QTest::newRow("a release without its press is dropped") << Calls { release(65), press(66) } << "k66+";
    QTest::newRow("a repeated press of a held key is dropped")
        << Calls { press(65), press(65), press(65), release(65), press(65) } << "k65+ k65- k65+";
    QTest::newRow("keysym and keycode of one number are different keys")
        << Calls { press(30), call(PortalNotification::Keycode, 30, 1) } << "k30+ k30+";
}

void tst_PortalInputQueue::order()
{
    QFETCH(QList<PortalNotification>, pushed);
    QFETCH(QString, queued);

    PortalInputQueue queue;
    for (const PortalNotification &notification : pushed)
        queue.push(notification);
    QCOMPARE(describe(queue), queued);
    QCOMPARE(queue.dropped(), std::size_t(0));
}

// Filled with moves, each followed by a press or a release, the full queue
// gives up the oldest moves first, then the oldest pairs, never a release
// whose press has gone out.
void tst_PortalInputQueue::fullQueueDropsMotionFirstNeverARelease()
{
    PortalInputQueue queue;
    queue.push(press(1));
    queue.take(); // on its way to the desktop: key 1 is down there
    queue.push(motion(100, 0));
    queue.push(release(1));
    int key = 2;
    while (queue.size() < PortalInputQueue::Capacity) {
        queue.push(motion(1, 0));
        queue.push(key % 2 == 0 ? press(key) : release(key - 1));
        ++key;
    }
    QCOMPARE(queue.dropped(), std::size_t(0));

    queue.push(wheel(1)); // one more: the first move goes
    QCOMPARE(queue.size(), PortalInputQueue::Capacity);
    QCOMPARE(queue.dropped(), std::size_t(1));
    QVERIFY(describe(queue).startsWith(QStringLiteral("k1- m 1,0 k2+")));

    // Moves and the wheel step go before any key; then the oldest pairs go
    // whole, while the release of the key already down stays.
    for (int i = 0; i < int(PortalInputQueue::Capacity); ++i) {
        queue.push(press(100000 + i));
        queue.push(release(100000 + i));
    }
    QVERIFY(queue.size() <= PortalInputQueue::Capacity);
    const QString left = describe(queue);
    QVERIFY2(!left.contains(QLatin1Char('m')) && !left.contains(QLatin1Char('a')), qPrintable(left.left(200)));
    QVERIFY2(left.startsWith(QStringLiteral("k1- k")) && !left.contains(QStringLiteral("k2+")), qPrintable(left.left(200)));
    const int lastKey = 100000 + int(PortalInputQueue::Capacity) - 1;
    QVERIFY(left.endsWith(QStringLiteral("k%1+ k%1-").arg(lastKey)));
    // Every press still queued has its release after it, and no release
    // lost its press.
    QStringList calls = left.split(QLatin1Char(' '));
    calls.removeFirst();
    QSet<QString> down;
    for (const QString &one : calls) {
        const QString key = one.chopped(1);
        if (one.endsWith(QLatin1Char('+'))) {
            QVERIFY2(!down.contains(key), qPrintable(one));
            down.insert(key);
        } else {
            QVERIFY2(down.remove(key), qPrintable(one));
        }
    }
    QVERIFY(down.isEmpty());
}

void tst_PortalInputQueue::floodOfPressesStaysBounded()
{
    PortalInputQueue queue;
    for (int key = 0; key < 100000; ++key) {
        queue.push(press(key));
        queue.push(motion(1, 1));
    }
    QVERIFY(queue.size() <= PortalInputQueue::Capacity);
    // No more keys count as held than the bound: the rest never went in.
    int presses = 0;
    while (!queue.isEmpty())
        presses += queue.take().isPress() ? 1 : 0;
    QCOMPARE(presses, int(PortalInputQueue::MaxHeld));

    // Cleared with its session, the queue takes new presses again.
    queue.clear();
    queue.push(press(7));
    QCOMPARE(describe(queue), QStringLiteral("k7+"));
}

QTEST_GUILESS_MAIN(tst_PortalInputQueue)
#include "tst_portalinputqueue.moc"

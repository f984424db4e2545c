// How spare keycodes are lent to characters, and how many new ones a phone
// may ask for: the budget's edges, by an explicit clock.

#include "sparecharacters_linux.h"

#include <QTest>

class tst_SpareCharacters : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void repeatsCostNothing();
    void longestUnusedGoesFirst();
    void budget_data();
    void budget();
    void streamOfDistinctCharactersStaysBounded();
};

namespace {

constexpr std::int64_t Interval = SpareCharacters::UploadIntervalMs;

} // namespace

void tst_SpareCharacters::repeatsCostNothing()
{
    SpareCharacters spare;
    spare.reset({ 250, 249 });
    QCOMPARE(spare.lend(0x1000436, 0), 250u);
    QCOMPARE(spare.keycodeOf(0x1000436), 250u);
    QCOMPARE(spare.keycodeOf(0x1000437), 0u);
    QVERIFY(spare.anyLent());
    spare.clear();
    QCOMPARE(spare.keycodeOf(0x1000436), 0u);
    QVERIFY(!spare.anyLent());
    QVERIFY(spare.lend(0x1000437, 0)); // the keycodes stay
}

void tst_SpareCharacters::longestUnusedGoesFirst()
{
    SpareCharacters spare;
    spare.reset({ 250, 249, 248 });
    QCOMPARE(spare.lend('a', 0), 250u);
    QCOMPARE(spare.lend('b', 0), 249u);
    QCOMPARE(spare.lend('c', 0), 248u);
    QCOMPARE(spare.keycodeOf('a'), 250u);
    QCOMPARE(spare.lend('d', 0), 249u); // b's: unused longest
    const auto lent = spare.lent();
    QCOMPARE(lent.size(), size_t(3));
    QVERIFY(std::find(lent.begin(), lent.end(), std::make_pair(249u, std::uint32_t('d'))) != lent.end());
    QCOMPARE(spare.keycodeOf('b'), 0u);
}

void tst_SpareCharacters::budget_data()
{
    QTest::addColumn<std::int64_t>("after"); // milliseconds after a spent burst
    QTest::addColumn<int>("granted");        // of UploadBurst more asked for

    QTest::newRow("at once") << std::int64_t(0) << 0;
    QTest::newRow("just short of an interval") << Interval - 1 << 0;
    QTest::newRow("one interval") << Interval << 1;
    QTest::newRow("three intervals") << 3 * Interval + Interval / 2 << 3;
    QTest::newRow("refilled, not beyond") << 100 * Interval << SpareCharacters::UploadBurst;
}

void tst_SpareCharacters::budget()
{
    QFETCH(std::int64_t, after);
    QFETCH(int, granted);

    SpareCharacters spare;
    spare.reset({ 250, 249, 248, 247 });
    std::uint32_t keysym = 0x1000400;
    for (int i = 0; i < SpareCharacters::UploadBurst; ++i)
        QVERIFY(spare.lend(++keysym, 1000));
    int more = 0;
    for (int i = 0; i < SpareCharacters::UploadBurst; ++i)
        more += spare.lend(++keysym, 1000 + after) ? 1 : 0;
    QCOMPARE(more, granted);
}

// Ten thousand distinct characters, a millisecond apart: the keycodes in
// use never exceed the spare ones, and the uploads the budget allows.
void tst_SpareCharacters::streamOfDistinctCharactersStaysBounded()
{
    SpareCharacters spare;
    spare.reset({ 250, 249, 248, 247, 246, 245, 244, 243 });
    int uploads = 0;
    for (std::uint32_t i = 0; i < 10000; ++i)
        uploads += spare.lend(0x1010000 + i, i) ? 1 : 0;
    QCOMPARE(spare.lent().size(), size_t(8));
    QCOMPARE(uploads, SpareCharacters::UploadBurst + int(9999 / Interval));
}

QTEST_APPLESS_MAIN(tst_SpareCharacters)
#include "tst_sparecharacters.moc"

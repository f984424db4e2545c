// Which key and modifiers a virtual keyboard presses for a key symbol, on
// real layouts; which keycodes it may lend, and the keymap that lends them.

#include "layoutkeymap.h"
#include "virtualkeymap_linux.h"

#include <QTest>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

// The compiled layout, to name keys and modifiers independently of the
// class under test.
struct Compiled
{
    explicit Compiled(const QByteArray &text)
    {
        context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        keymap = xkb_keymap_new_from_string(context, text.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                            XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Compiled()
    {
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    std::uint32_t key(const QString &name) const
    {
        return name.isEmpty() ? 0 : xkb_keymap_key_by_name(keymap, name.toLatin1().constData());
    }
    std::uint32_t mask(const QStringList &names) const
    {
        std::uint32_t mask = 0;
        for (const QString &name : names)
            mask |= 1u << xkb_keymap_mod_get_index(keymap, name.toLatin1().constData());
        return mask;
    }

    xkb_context *context = nullptr;
    xkb_keymap *keymap = nullptr;
};

} // namespace

class tst_VirtualKeymap : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void find_data();
    void find();
    void findCharacter();
    void modifiersOf_data();
    void modifiersOf();
    void lentKeycodesType_data();
    void lentKeycodesType();
    void notAKeymap();
};

void tst_VirtualKeymap::find_data()
{
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<uint>("group");
    QTest::addColumn<uint>("keysym");
    QTest::addColumn<QString>("key");      // empty: none
    QTest::addColumn<QStringList>("modifiers");
    QTest::addColumn<uint>("foundGroup");

    const QStringList none;
    const QStringList shift { QStringLiteral(XKB_MOD_NAME_SHIFT) };
    const QStringList altGr { QStringLiteral("Mod5") };
    QTest::newRow("us a") << QByteArray("us") << 0u << uint(XKB_KEY_a) << "AC01" << none << 0u;
    QTest::newRow("us A: Shift") << QByteArray("us") << 0u << uint(XKB_KEY_A) << "AC01" << shift << 0u;
    QTest::newRow("us !: Shift") << QByteArray("us") << 0u << uint(XKB_KEY_exclam) << "AE01" << shift << 0u;
    QTest::newRow("us e acute: none") << QByteArray("us") << 0u << uint(XKB_KEY_eacute) << "" << none << 0u;
    QTest::newRow("fr a: where us has q") << QByteArray("fr") << 0u << uint(XKB_KEY_a) << "AD01" << none << 0u;
    QTest::newRow("fr 0: Shift") << QByteArray("fr") << 0u << uint(XKB_KEY_0) << "AE10" << shift << 0u;
    QTest::newRow("fr e acute: bare") << QByteArray("fr") << 0u << uint(XKB_KEY_eacute) << "AE02" << none << 0u;
    QTest::newRow("fr euro: AltGr rather than a key beyond X's keycodes")
            << QByteArray("fr") << 0u << uint(XKB_KEY_EuroSign) << "AD03" << altGr << 0u;
    QTest::newRow("de sharp s") << QByteArray("de") << 0u << uint(XKB_KEY_ssharp) << "AE11" << none << 0u;
    QTest::newRow("us,ru: zhe in the second group")
            << QByteArray("us,ru") << 0u << uint(XKB_KEY_Cyrillic_zhe) << "AC10" << none << 1u;
    QTest::newRow("us,ru with ru active: a in the first")
            << QByteArray("us,ru") << 1u << uint(XKB_KEY_a) << "AC01" << none << 0u;
    QTest::newRow("us,ru with ru active: its own comes first")
            << QByteArray("us,ru") << 1u << uint(XKB_KEY_period) << "AB10" << none << 1u;
}

void tst_VirtualKeymap::find()
{
    QFETCH(QByteArray, layout);
    QFETCH(uint, group);
    QFETCH(uint, keysym);
    QFETCH(QString, key);
    QFETCH(QStringList, modifiers);
    QFETCH(uint, foundGroup);

    const QByteArray text = keymapText(layout.constData());
    QVERIFY(!text.isEmpty());
    const Compiled compiled(text);
    const VirtualKeymap keymap(text);
    QVERIFY(keymap.isValid());
    const VirtualKeymap::Key found = keymap.find(keysym, group);
    QCOMPARE(found.keycode, compiled.key(key));
    if (found.keycode) {
        QCOMPARE(found.modifiers, compiled.mask(modifiers));
        QCOMPARE(found.group, foundGroup);
    }
}

// A character's Unicode keysym finds the layout's own keysym for it.
void tst_VirtualKeymap::findCharacter()
{
    const QByteArray text = keymapText("fr");
    const Compiled compiled(text);
    const VirtualKeymap keymap(text);
    QCOMPARE(keymap.findCharacter(0x20AC, 0x10020AC, 0).keycode, compiled.key(QStringLiteral("AD03")));
    QCOMPARE(keymap.findCharacter(0xE9, 0xE9, 0).keycode, compiled.key(QStringLiteral("AE02")));
    QCOMPARE(keymap.findCharacter(0x436, 0x1000436, 0).keycode, 0u);
}

void tst_VirtualKeymap::modifiersOf_data()
{
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QStringList>("modifiers");

    QTest::newRow("nothing") << QStringList() << QStringList();
    QTest::newRow("left Shift") << QStringList { QStringLiteral("LFSH") } << QStringList { QStringLiteral("Shift") };
    QTest::newRow("Alt and Tab")
            << QStringList { QStringLiteral("LALT"), QStringLiteral("TAB") } << QStringList { QStringLiteral("Mod1") };
    QTest::newRow("Control and right Shift")
            << QStringList { QStringLiteral("LCTL"), QStringLiteral("RTSH") }
            << QStringList { QStringLiteral("Control"), QStringLiteral("Shift") };
    QTest::newRow("a letter") << QStringList { QStringLiteral("AC01") } << QStringList();
}

void tst_VirtualKeymap::modifiersOf()
{
    QFETCH(QStringList, held);
    QFETCH(QStringList, modifiers);

    const QByteArray text = keymapText("us");
    const Compiled compiled(text);
    std::vector<std::uint32_t> keycodes;
    for (const QString &name : held)
        keycodes.push_back(compiled.key(name));
    QCOMPARE(VirtualKeymap(text).modifiersOf(keycodes), compiled.mask(modifiers));
}

// Every spare keycode lent at once: each types its character, within the
// X protocol's keycodes, and the layout's own keys stay as they were.
void tst_VirtualKeymap::lentKeycodesType_data()
{
    QTest::addColumn<QByteArray>("layout");
    QTest::newRow("us") << QByteArray("us");
    QTest::newRow("fr") << QByteArray("fr");
    QTest::newRow("us,ru") << QByteArray("us,ru");
}

void tst_VirtualKeymap::lentKeycodesType()
{
    QFETCH(QByteArray, layout);

    const VirtualKeymap keymap(keymapText(layout.constData()));
    const std::vector<std::uint32_t> spare = keymap.spareKeycodes();
    QVERIFY(spare.size() >= 8);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lent;
    std::uint32_t character = 0x4E00; // CJK ideographs, on no layout here
    for (std::uint32_t keycode : spare) {
        QVERIFY(keycode <= VirtualKeymap::MaxSpareKeycode);
        QVERIFY(!keymap.find(xkb_utf32_to_keysym(character), 0).keycode);
        lent.emplace_back(keycode, xkb_utf32_to_keysym(character++));
    }
    const VirtualKeymap withSpares(keymap.withSpares(lent));
    QVERIFY(withSpares.isValid());
    // The compositor hands the keymap back to every client: it is known by
    // its mark, the layout is not.
    QVERIFY(keymap.lendsSparesIn(withSpares));
    QVERIFY(keymap.lendsSparesIn(VirtualKeymap(withSpares.text())));
    QVERIFY(!keymap.lendsSparesIn(keymap));
    QCOMPARE(VirtualKeymap(keymap.text()).text(), keymap.text());
    for (const auto &[keycode, keysym] : lent) {
        QVERIFY2(withSpares.types(keycode, keysym), qPrintable(QString::number(keycode)));
        QCOMPARE(withSpares.find(keysym, 0).keycode, keycode);
    }
    for (const std::uint32_t keysym : { XKB_KEY_a, XKB_KEY_Z, XKB_KEY_1, XKB_KEY_space }) {
        QCOMPARE(withSpares.find(keysym, 0).keycode, keymap.find(keysym, 0).keycode);
        QCOMPARE(withSpares.find(keysym, 0).modifiers, keymap.find(keysym, 0).modifiers);
    }
}

void tst_VirtualKeymap::notAKeymap()
{
    for (const QByteArray &text : { QByteArray(), QByteArray("xkb_keymap {"), QByteArray(64, 'x') }) {
        const VirtualKeymap keymap(text);
        QVERIFY(!keymap.isValid());
        QCOMPARE(keymap.find(XKB_KEY_a, 0).keycode, 0u);
        QVERIFY(keymap.spareKeycodes().empty());
    }
    QVERIFY(VirtualKeymap(VirtualKeymap::defaultText()).isValid());
}

QTEST_APPLESS_MAIN(tst_VirtualKeymap)
#include "tst_virtualkeymap.moc"

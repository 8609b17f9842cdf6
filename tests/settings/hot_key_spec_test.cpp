/*
 * Fixes how a HotKeySpec, a key code with modifier bits, is shown, compared and translated. Its
 * code is mapped to a name, an X11 keysym and an XKB keycode, and Qt keys and modifiers are mapped
 * to the stored form. Where a mapping has a way back, both directions are checked, so a change to
 * one side alone fails. Several keysyms or Qt keys may lead to one code, while each named key
 * needs an XKB keycode of its own.
 */
#include "settings/hot_key_spec.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velunt;

TEST(HotKeySpec, DisplayStringNamesModifiersInFixedOrderThenTheKey) {
    using namespace hotkey_modifier;
    // A code without a name appears as its number in parentheses, so 53 with command gives
    // Super+(53). With no modifiers there is no plus sign, as in F1.
    const struct {
        HotKeySpec spec;
        const char* text;
    } cases[] = {
        {{17, command | option}, "Alt+Super+T"},
        {{31, command | option}, "Alt+Super+O"},
        {{49, control | shift}, "Ctrl+Shift+Space"},
        {{53, command}, "Super+(53)"},
        {{36, command | option}, "Alt+Super+↩"},
        {{122, 0}, "F1"},
        {{105, control}, "Ctrl+(105)"},
        {{0, control | option | shift | command}, "Ctrl+Alt+Shift+Super+A"},
        {{42, option | 1024 | 8192}, "Alt+\\"},  // bits other than the four are not shown
    };
    for (const auto& c : cases) EXPECT_EQ(c.spec.displayString(), QString::fromUtf8(c.text)) << c.text;
}

TEST(HotKeySpec, EqualWhenBothFieldsAreEqual) {
    EXPECT_EQ((HotKeySpec{17, 2304}), (HotKeySpec{17, 2304}));
    EXPECT_NE((HotKeySpec{17, 2304}), (HotKeySpec{17, 256}));
    EXPECT_NE((HotKeySpec{17, 2304}), (HotKeySpec{31, 2304}));
}

TEST(HotKeySpec, NameTableHas72DistinctKeysAndEachMapsToAKeysymAndBack) {
    const auto& table = hotKeyNameTable();
    ASSERT_EQ(table.size(), 72u);
    QSet<quint32> codes;
    QSet<QString> names;
    // The sets swallow duplicates, so a repeated code or name would leave fewer than 72 entries at
    // the end.
    for (const auto& [name, code] : table) {
        codes.insert(code);
        names.insert(name);
        const auto keysym = keysymForKeyCode(code);
        // Stops here when there is no keysym, as the next line dereferences it.
        ASSERT_TRUE(keysym.has_value()) << name.toStdString();
        // If two rows shared a keysym, the way back could give only one of their codes and the
        // other row would fail.
        EXPECT_EQ(keyCodeForKeysym(*keysym), code) << name.toStdString();
    }
    EXPECT_EQ(codes.size(), 72);
    EXPECT_EQ(names.size(), 72);
    EXPECT_EQ(hotKeyName(17), QStringLiteral("T"));
    EXPECT_EQ(hotKeyName(50), QStringLiteral("`"));
    EXPECT_EQ(hotKeyName(121), QString::fromUtf8("⇟"));
    EXPECT_FALSE(hotKeyName(53).has_value());  // Escape has no row
}

TEST(HotKeySpec, KeysymsAndQtKeysMapToVirtualKeyCodes) {
    EXPECT_EQ(keysymForKeyCode(17), 0x74u);               // t
    // Both 0x74 and 0x54 lead back to 17, so a key is recognised whether or not Shift changed its
    // symbol.
    EXPECT_EQ(keyCodeForKeysym(0x54), 17u);               // T, as with Shift held
    EXPECT_EQ(keyCodeForKeysym(0x2b), 24u);               // plus is Shift+=
    EXPECT_EQ(keyCodeForKeysym(0xff0d), 36u);             // Return
    EXPECT_EQ(keyCodeForKeysym(0x20), 49u);               // space
    EXPECT_EQ(keyCodeForKeysym(0xffc9), 111u);            // F12
    EXPECT_FALSE(keyCodeForKeysym(0xffca).has_value());   // F13
    EXPECT_FALSE(keysymForKeyCode(105).has_value());
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_T), 17u);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Escape), 53u);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Space), 49u);
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Exclam), 18u);     // Shift+1
    // Qt reports Shift+Tab as Backtab, which must still be the Tab key, code 48.
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Backtab), 48u);
    EXPECT_FALSE(keyCodeForQtKey(Qt::Key_F13).has_value());
    // Super 256 and Alt 2048 make 2304; Alt 2048 and Shift 512 make 2560. The keypad flag adds
    // nothing, so the last case is Control's 4096 alone.
    EXPECT_EQ(carbonModifiersFor(Qt::MetaModifier | Qt::AltModifier), 2304u);
    EXPECT_EQ(carbonModifiersFor(Qt::AltModifier | Qt::ShiftModifier), 2560u);
    EXPECT_EQ(carbonModifiersFor(Qt::ControlModifier | Qt::KeypadModifier), 4096u);
}

TEST(HotKeySpec, KeyCodesNameKeyboardPositionsAsXkbKeycodes) {
    // The stored code is a place on the keyboard: its XKB key code is the same on every layout.
    const std::pair<quint32, quint32> places[] = {
        {0, 38},    // A
        {16, 29},   // Y on US, Z on a German keyboard
        {6, 52},    // Z on US, Y on a German keyboard
        {12, 24},   // Q on US, A on a French keyboard
        {53, 9},    // Escape
        {49, 65},   // Space
        {36, 36},   // Return
        {123, 113}, // Left
        {122, 67},  // F1
    };
    for (const auto& [keyCode, xkb] : places) {
        // Comparing the optional itself makes a missing row a failed check instead of a bad
        // dereference.
        EXPECT_EQ(xkbKeycodeForKeyCode(keyCode), xkb) << keyCode;
        EXPECT_EQ(keyCodeForXkbKeycode(xkb), keyCode) << xkb;
    }
    // Two codes on one XKB keycode would leave the way back without a single answer, so every
    // keycode met is remembered.
    QSet<quint32> seen;
    for (const auto& [name, keyCode] : hotKeyNameTable()) {
        const auto xkb = xkbKeycodeForKeyCode(keyCode);
        ASSERT_TRUE(xkb.has_value()) << name.toStdString();
        EXPECT_FALSE(seen.contains(*xkb)) << name.toStdString() << " shares its key";
        seen.insert(*xkb);
        EXPECT_EQ(keyCodeForXkbKeycode(*xkb), keyCode);
    }
    EXPECT_FALSE(xkbKeycodeForKeyCode(105).has_value()) << "F13 is no key of the table";
    EXPECT_FALSE(keyCodeForXkbKeycode(50).has_value()) << "left Shift";
}

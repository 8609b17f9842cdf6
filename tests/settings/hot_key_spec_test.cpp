#include "settings/hot_key_spec.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velunt;

TEST(HotKeySpec, DisplayStringNamesModifiersInFixedOrderThenTheKey) {
    using namespace hotkey_modifier;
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
    for (const auto& [name, code] : table) {
        codes.insert(code);
        names.insert(name);
        const auto keysym = keysymForKeyCode(code);
        ASSERT_TRUE(keysym.has_value()) << name.toStdString();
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
    EXPECT_EQ(keyCodeForQtKey(Qt::Key_Backtab), 48u);
    EXPECT_FALSE(keyCodeForQtKey(Qt::Key_F13).has_value());
    EXPECT_EQ(carbonModifiersFor(Qt::MetaModifier | Qt::AltModifier), 2304u);
    EXPECT_EQ(carbonModifiersFor(Qt::AltModifier | Qt::ShiftModifier), 2560u);
    EXPECT_EQ(carbonModifiersFor(Qt::ControlModifier | Qt::KeypadModifier), 4096u);
}

/*
 * Translates a hot key between its stored key code and the other forms it takes: display name, XKB
 * key code, X keysym and Qt key. The key code is the hub, so each conversion starts or ends there
 * and is a linear search through constant tables. Several characters or keys may lead to one key
 * code, but a key code leads back to a single unshifted form. A key the tables do not know yields
 * an empty optional, and only the display text falls back to the bare number.
 */
#include "settings/hot_key_spec.h"

#include <array>

namespace velunt {

namespace {

// One key in all its forms. The name is UTF-8, since many are symbols outside Latin-1.
struct KeyRow {
    const char* name;
    quint32 keyCode;
    quint32 keysym;  // X keysym; letters lower-case
    int qtKey;
};

// The named keys beyond the printable ASCII ones.
constexpr std::array kNamedKeys{
    KeyRow{"Space", 49, 0x0020, Qt::Key_Space},       KeyRow{"↩", 36, 0xff0d, Qt::Key_Return},
    KeyRow{"⇥", 48, 0xff09, Qt::Key_Tab},             KeyRow{"⌫", 51, 0xff08, Qt::Key_Backspace},
    KeyRow{"⌦", 117, 0xffff, Qt::Key_Delete},         KeyRow{"↖", 115, 0xff50, Qt::Key_Home},
    KeyRow{"↘", 119, 0xff57, Qt::Key_End},            KeyRow{"⇞", 116, 0xff55, Qt::Key_PageUp},
    KeyRow{"⇟", 121, 0xff56, Qt::Key_PageDown},       KeyRow{"←", 123, 0xff51, Qt::Key_Left},
    KeyRow{"→", 124, 0xff53, Qt::Key_Right},          KeyRow{"↑", 126, 0xff52, Qt::Key_Up},
    KeyRow{"↓", 125, 0xff54, Qt::Key_Down},           KeyRow{"F1", 122, 0xffbe, Qt::Key_F1},
    KeyRow{"F2", 120, 0xffbf, Qt::Key_F2},            KeyRow{"F3", 99, 0xffc0, Qt::Key_F3},
    KeyRow{"F4", 118, 0xffc1, Qt::Key_F4},            KeyRow{"F5", 96, 0xffc2, Qt::Key_F5},
    KeyRow{"F6", 97, 0xffc3, Qt::Key_F6},             KeyRow{"F7", 98, 0xffc4, Qt::Key_F7},
    KeyRow{"F8", 100, 0xffc5, Qt::Key_F8},            KeyRow{"F9", 101, 0xffc6, Qt::Key_F9},
    KeyRow{"F10", 109, 0xffc7, Qt::Key_F10},          KeyRow{"F11", 103, 0xffc8, Qt::Key_F11},
    KeyRow{"F12", 111, 0xffc9, Qt::Key_F12},
};

// Printable keys: the unshifted character names the key; its keysym and Qt key are that
// character's code (letters: upper-case for Qt, lower-case for X).
struct PrintableRow {
    // Plain ASCII. In the shifted table this is the character Shift produces, while the key code
    // is still that of the unshifted key.
    char character;
    quint32 keyCode;
};
// Letters must stay upper-case here, because the character lookup folds to upper-case before
// comparing. Key code 0 is a real key (A), so 0 can never stand for "no key"; that is why the
// lookups return optionals.
constexpr std::array kPrintableKeys{
    PrintableRow{'A', 0},   PrintableRow{'B', 11},  PrintableRow{'C', 8},   PrintableRow{'D', 2},
    PrintableRow{'E', 14},  PrintableRow{'F', 3},   PrintableRow{'G', 5},   PrintableRow{'H', 4},
    PrintableRow{'I', 34},  PrintableRow{'J', 38},  PrintableRow{'K', 40},  PrintableRow{'L', 37},
    PrintableRow{'M', 46},  PrintableRow{'N', 45},  PrintableRow{'O', 31},  PrintableRow{'P', 35},
    PrintableRow{'Q', 12},  PrintableRow{'R', 15},  PrintableRow{'S', 1},   PrintableRow{'T', 17},
    PrintableRow{'U', 32},  PrintableRow{'V', 9},   PrintableRow{'W', 13},  PrintableRow{'X', 7},
    PrintableRow{'Y', 16},  PrintableRow{'Z', 6},   PrintableRow{'0', 29},  PrintableRow{'1', 18},
    PrintableRow{'2', 19},  PrintableRow{'3', 20},  PrintableRow{'4', 21},  PrintableRow{'5', 23},
    PrintableRow{'6', 22},  PrintableRow{'7', 26},  PrintableRow{'8', 28},  PrintableRow{'9', 25},
    PrintableRow{'-', 27},  PrintableRow{'=', 24},  PrintableRow{'[', 33},  PrintableRow{']', 30},
    PrintableRow{'\\', 42}, PrintableRow{';', 41},  PrintableRow{'\'', 39}, PrintableRow{',', 43},
    PrintableRow{'.', 47},  PrintableRow{'/', 44},  PrintableRow{'`', 50},
};

// What Shift makes of a key on the US layout, so a shifted press still names its key.
constexpr std::array kShiftedKeys{
    PrintableRow{'_', 27}, PrintableRow{'+', 24}, PrintableRow{'{', 33}, PrintableRow{'}', 30},
    PrintableRow{'|', 42}, PrintableRow{':', 41}, PrintableRow{'"', 39}, PrintableRow{'<', 43},
    PrintableRow{'>', 47}, PrintableRow{'?', 44}, PrintableRow{'~', 50}, PrintableRow{'!', 18},
    PrintableRow{'@', 19}, PrintableRow{'#', 20}, PrintableRow{'$', 21}, PrintableRow{'%', 23},
    PrintableRow{'^', 22}, PrintableRow{'&', 26}, PrintableRow{'*', 28}, PrintableRow{'(', 25},
    PrintableRow{')', 29},
};

// Virtual key code → Linux input code of the key at that position (XKB key code = input code + 8).
constexpr std::array<std::pair<quint32, quint32>, 73> kInputCodes{{
    {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
    {9, 47},   {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},  {18, 2},
    {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},   {27, 12},
    {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},
    {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},
    {46, 50},  {47, 52},  {48, 15},  {49, 57},  {50, 41},  {51, 14},  {53, 1},   {96, 63},  {97, 64},
    {98, 65},  {99, 61},  {100, 66}, {101, 67}, {103, 87}, {109, 68}, {111, 88}, {115, 102}, {116, 104},
    {117, 111}, {118, 62}, {119, 107}, {120, 60}, {121, 109}, {122, 59}, {123, 105}, {124, 106}, {125, 108},
    {126, 103},
}};
// Added to the input code in both directions: key code 0 (A) has input code 30 and so XKB key code
// 38.
constexpr quint32 kXkbOffset = 8;

// Escape is kept out of the named keys: it converts to and from keysyms and Qt keys, but the name
// table does not list it, so it displays as "(53)".
constexpr quint32 kEscapeKeyCode = 53;
constexpr quint32 kEscapeKeysym = 0xff1b;
constexpr quint32 kLeftTabKeysym = 0xfe20;  // Shift+Tab

// Finds the key that types a character, with or without Shift: 'q' folds to 'Q' and gives 12,
// while '1' and '!' both give 18. The two tables share no character, so their order does not
// affect the result.
std::optional<quint32> keyCodeForCharacter(char32_t c) {
    if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    for (const auto& row : kPrintableKeys)
        if (static_cast<char32_t>(row.character) == c) return row.keyCode;
    for (const auto& row : kShiftedKeys)
        if (static_cast<char32_t>(row.character) == c) return row.keyCode;
    return std::nullopt;
}

}  // namespace

const std::vector<std::pair<QString, quint32>>& hotKeyNameTable() {
    // Built on the first call and then kept, so the returned reference stays valid. Shifted
    // characters are left out, which leaves one row for each key code.
    static const std::vector<std::pair<QString, quint32>> table = [] {
        std::vector<std::pair<QString, quint32>> rows;
        for (const auto& row : kPrintableKeys) rows.emplace_back(QString(QLatin1Char(row.character)), row.keyCode);
        for (const auto& row : kNamedKeys) rows.emplace_back(QString::fromUtf8(row.name), row.keyCode);
        return rows;
    }();
    return table;
}

std::optional<QString> hotKeyName(quint32 keyCode) {
    for (const auto& [name, code] : hotKeyNameTable())
        if (code == keyCode) return name;
    return std::nullopt;
}

// Modifiers appear in this fixed order whatever way the bits were set: control and option with key
// code 49 give "Ctrl+Alt+Space".
QString HotKeySpec::displayString() const {
    QString text;
    if (carbonModifiers & hotkey_modifier::control) text += QStringLiteral("Ctrl+");
    if (carbonModifiers & hotkey_modifier::option) text += QStringLiteral("Alt+");
    if (carbonModifiers & hotkey_modifier::shift) text += QStringLiteral("Shift+");
    if (carbonModifiers & hotkey_modifier::command) text += QStringLiteral("Super+");
    if (auto name = hotKeyName(keyCode)) return text + *name;
    // A key without a name still gets a distinct text, for example "Ctrl+(200)".
    return text + QLatin1Char('(') + QString::number(keyCode) + QLatin1Char(')');
}

// Goes by the key's position, not by the character the current layout puts there: 12 has input
// code 16 and gives 24.
std::optional<quint32> xkbKeycodeForKeyCode(quint32 keyCode) {
    for (const auto& [code, input] : kInputCodes)
        if (code == keyCode) return input + kXkbOffset;
    return std::nullopt;
}

std::optional<quint32> keyCodeForXkbKeycode(quint32 xkbKeycode) {
    // The offset is added to the table side rather than subtracted from the argument, so an XKB
    // key code below 8 cannot wrap around; it simply matches nothing.
    for (const auto& [code, input] : kInputCodes)
        if (input + kXkbOffset == xkbKeycode) return code;
    return std::nullopt;
}

// Gives the keysym of the unshifted key, so 18 yields '1' and not '!', even though both lead to 18
// the other way.
std::optional<quint32> keysymForKeyCode(quint32 keyCode) {
    for (const auto& row : kPrintableKeys) {
        if (row.keyCode != keyCode) continue;
        const char c = row.character;
        // For these characters the X keysym equals the ASCII code. Letters need the lower-case
        // one: 0 gives 'a', 0x61.
        return static_cast<quint32>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const auto& row : kNamedKeys)
        if (row.keyCode == keyCode) return row.keysym;
    if (keyCode == kEscapeKeyCode) return kEscapeKeysym;
    return std::nullopt;
}

std::optional<quint32> keyCodeForKeysym(quint32 keysym) {
    // Both bounds are exclusive. Space (0x20) is found among the named keys below; the printable
    // and shifted tables together cover everything in between.
    if (keysym > 0x20 && keysym < 0x7f) return keyCodeForCharacter(keysym);
    for (const auto& row : kNamedKeys)
        if (row.keysym == keysym) return row.keyCode;
    // X reports Shift+Tab as a keysym of its own, so it has to be led back to Tab's key code here.
    if (keysym == kLeftTabKeysym) return 48;
    if (keysym == kEscapeKeysym) return kEscapeKeyCode;
    return std::nullopt;
}

std::optional<quint32> keyCodeForQtKey(int qtKey) {
    // Qt's codes in this range are ASCII too, with letters in upper-case, so the same lookup
    // serves; a shifted key such as '!' (0x21) leads to 18.
    if (qtKey > 0x20 && qtKey < 0x7f) return keyCodeForCharacter(static_cast<char32_t>(qtKey));
    for (const auto& row : kNamedKeys)
        if (row.qtKey == qtKey) return row.keyCode;
    // The keypad's Enter is a separate key in Qt but counts as Return here, so converting back
    // gives Return.
    if (qtKey == Qt::Key_Enter) return 36;
    if (qtKey == Qt::Key_Backtab) return 48;
    if (qtKey == Qt::Key_Escape) return kEscapeKeyCode;
    return std::nullopt;
}

// Each modifier adds its own bit, so combinations need no cases of their own. Other Qt flags, such
// as the keypad one, are dropped, and no modifier at all gives 0.
quint32 carbonModifiersFor(Qt::KeyboardModifiers modifiers) {
    quint32 bits = 0;
    if (modifiers & Qt::MetaModifier) bits |= hotkey_modifier::command;
    if (modifiers & Qt::AltModifier) bits |= hotkey_modifier::option;
    if (modifiers & Qt::ControlModifier) bits |= hotkey_modifier::control;
    if (modifiers & Qt::ShiftModifier) bits |= hotkey_modifier::shift;
    return bits;
}

}  // namespace velunt

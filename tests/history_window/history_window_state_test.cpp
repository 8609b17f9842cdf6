// The window state's rules as a table: the automatic collapse of narrow windows and the user's
// toggle, requests of modes and meetings, selection forcing the meeting notes, and the reset
// when the window closes.

#include "history_window/history_window_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velunt {
namespace {

// Store and entity names are constant, so identifiers made here differ only by key, and no store
// has to be opened.
PersistentIdentifier meetingID(std::int64_t key) {
    return PersistentIdentifier{QStringLiteral("store"), QStringLiteral("Meeting"), key};
}

// One action and what must hold right after it. An empty `selected` means that no meeting is
// selected; the width shows whether the sidebar is collapsed (66) or expanded (204).
struct Step {
    const char* what;
    std::function<void(HistoryWindowState&)> apply;
    HistoryWindowMode mode;
    std::optional<std::int64_t> selected;
    int columnWidth;
};

// Steps of a script share one state, so each expectation depends on the steps before it;
// reordering them changes what is tested.
TEST(HistoryWindowState, Table) {
    using M = HistoryWindowMode;
    // The limit is 980: that width stays expanded, while 979.5 collapses, which rounding to a
    // whole number would hide. Widening does not undo an automatic collapse; only the toggle does.
    // A meeting request beats a mode requested with it, so settings plus meeting 7 ends in the
    // notes. Selecting a different meeting also forces the notes, but selecting the same one again
    // or clearing the selection leaves the mode alone.
    const std::vector<std::pair<const char*, std::vector<Step>>> scripts{
        {"narrow window, then wider, then the toggle",
         {{"opened at 900", [](auto& s) { s.updateAutomaticCompact(900); }, M::records, {}, 66},
          {"widened to 1200", [](auto& s) { s.updateAutomaticCompact(1200); }, M::records, {}, 66},
          {"first toggle expands", [](auto& s) { s.toggleProductSidebar(); }, M::records, {}, 204},
          {"second toggle collapses", [](auto& s) { s.toggleProductSidebar(); }, M::records, {}, 66},
          {"narrow again: stays collapsed", [](auto& s) { s.updateAutomaticCompact(900); }, M::records, {}, 66},
          {"toggle clears the automatic collapse", [](auto& s) { s.toggleProductSidebar(); }, M::records, {}, 204}}},
        {"wide window: the toggle alternates",
         {{"opened at 1200", [](auto& s) { s.updateAutomaticCompact(1200); }, M::records, {}, 204},
          {"exactly 980 is wide", [](auto& s) { s.updateAutomaticCompact(980); }, M::records, {}, 204},
          {"toggle", [](auto& s) { s.toggleProductSidebar(); }, M::records, {}, 66},
          {"toggle", [](auto& s) { s.toggleProductSidebar(); }, M::records, {}, 204},
          {"979 collapses", [](auto& s) { s.updateAutomaticCompact(979.5); }, M::records, {}, 66}}},
        {"repeated mode requests",
         {{"statistics", [](auto& s) { s.applyRequests(M::statistics, std::nullopt); }, M::statistics, {}, 204},
          {"back to notes by the sidebar", [](auto& s) { s.setMode(M::records); }, M::records, {}, 204},
          {"statistics again", [](auto& s) { s.applyRequests(M::statistics, std::nullopt); }, M::statistics, {}, 204},
          {"nothing requested", [](auto& s) { s.applyRequests(std::nullopt, std::nullopt); }, M::statistics, {}, 204}}},
        {"a meeting and settings at once",
         {{"settings first", [](auto& s) { s.setMode(M::settings); }, M::settings, {}, 204},
          {"meeting 7 with settings", [](auto& s) { s.applyRequests(M::settings, meetingID(7)); }, M::records, 7, 204},
          {"statistics keeps the selection", [](auto& s) { s.setMode(M::statistics); }, M::statistics, 7, 204},
          {"selecting forces notes", [](auto& s) { s.setSelectedID(meetingID(8)); }, M::records, 8, 204},
          {"settings", [](auto& s) { s.setMode(M::settings); }, M::settings, 8, 204},
          {"same selection again changes nothing", [](auto& s) { s.setSelectedID(meetingID(8)); }, M::settings, 8, 204},
          {"clearing changes no mode", [](auto& s) { s.setSelectedID(std::nullopt); }, M::settings, {}, 204}}},
        {"closing resets",
         {{"narrow", [](auto& s) { s.updateAutomaticCompact(700); }, M::records, {}, 66},
          {"meeting 3", [](auto& s) { s.setSelectedID(meetingID(3)); }, M::records, 3, 66},
          {"settings", [](auto& s) { s.setMode(M::settings); }, M::settings, 3, 66},
          {"closed", [](auto& s) { s.resetAfterClose(); }, M::records, {}, 204}}},
    };
    for (const auto& [name, steps] : scripts) {
        SCOPED_TRACE(name);
        // Created per script, not per step: a script starts from the defaults, and nothing leaks
        // in from the one before.
        HistoryWindowState state;
        for (const Step& step : steps) {
            // Together with the script's name this tells which step failed, which matters because
            // labels such as "toggle" repeat.
            SCOPED_TRACE(step.what);
            step.apply(state);
            EXPECT_EQ(state.mode(), step.mode);
            // The key is read only when present, and key 0 would still count as a selection
            // because the optional is tested, not the number.
            EXPECT_EQ(state.selectedID(), step.selected ? std::optional(meetingID(*step.selected)) : std::nullopt);
            EXPECT_EQ(state.productColumnWidth(), step.columnWidth);
        }
    }
}

// Moves several values away from their defaults first, so that the reset has something to undo.
// The deletion error is the exception: it must outlive the window's closing.
TEST(HistoryWindowState, CloseKeepsOnlyTheDeletionError) {
    HistoryWindowState state;
    state.setSelectedSettingsTab(QStringLiteral("models"));
    state.setCopiedMeetingID(meetingID(4));
    state.setDeletionError(QStringLiteral("disk full"));
    state.toggleProductSidebar();
    state.resetAfterClose();
    // Comparing with a default-constructed session also covers values not named below, as far as
    // its equality compares them.
    EXPECT_EQ(state.session(), HistoryWindowSessionState{});
    EXPECT_EQ(state.selectedSettingsTab(), QStringLiteral("general"));
    EXPECT_EQ(state.copiedMeetingID(), std::nullopt);
    EXPECT_EQ(state.meetingPendingDeletion(), nullptr);
    // Comparing optionals makes a lost error a plain test failure instead of a read from an empty
    // optional.
    EXPECT_EQ(state.deletionError(), std::optional<QString>(QStringLiteral("disk full")));
}

// A request arrives as a QVariant, so the identifier has to survive the round trip both as a
// QString and as the direct result of toJson(). An unset variant, or text that is not an
// identifier, yields no meeting.
TEST(HistoryWindowState, MeetingRequestsAreTheIdentifiersJson) {
    const PersistentIdentifier id = meetingID(12);
    EXPECT_EQ(meetingIDFromRequest(QString::fromUtf8(id.toJson())), id);
    EXPECT_EQ(meetingIDFromRequest(id.toJson()), id);
    EXPECT_EQ(meetingIDFromRequest(QVariant()), std::nullopt);
    EXPECT_EQ(meetingIDFromRequest(QStringLiteral("not an identifier")), std::nullopt);
    EXPECT_EQ(meetingIDFromRequest(QStringLiteral("")), std::nullopt);
}

// Whole lists are compared, so the order of the modes counts as well as their texts. A mode added
// to allHistoryWindowModes() fails here until its title and symbol are added at the same position
// in both lists.
TEST(HistoryWindowState, ModesTitlesAndSymbols) {
    QStringList titles, symbols;
    for (HistoryWindowMode mode : allHistoryWindowModes()) {
        titles << historyWindowModeTitle(mode);
        symbols << historyWindowModeSystemImage(mode);
    }
    EXPECT_EQ(titles, (QStringList{QString::fromUtf8("미팅 노트"), QString::fromUtf8("통계"), QString::fromUtf8("설정")}));
    EXPECT_EQ(symbols, (QStringList{QStringLiteral("doc.text"), QStringLiteral("chart.bar.xaxis"), QStringLiteral("gearshape")}));
}

}  // namespace
}  // namespace velunt

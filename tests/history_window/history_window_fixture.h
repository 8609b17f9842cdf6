#pragma once

// A store file with 30 meetings around a fixed "now" (Tuesday 2026-12-15 14:00 in Seoul): three
// today (one still open), two yesterday, the Sunday before, last week, early December, earlier
// months of 2026 and ten of 2025; some translated (by stored counters, or by segments while the
// counters are unset, and one whose stored counters say no although a segment is translated).

#include "history/model_container.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace velunt {
class Meeting;
class ModelContext;
}

namespace velunt::test {

QTimeZone seoul();
// 2026-12-15 14:00 in Seoul, a Tuesday.
QDateTime fixtureNow();
QDateTime seoulTime(int year, int month, int day, int hour, int minute = 0);

enum class FixtureTranslation { none, byCounters, bySegmentsOnly, countersSayNo };

struct FixtureMeeting {
    QString title;
    QDateTime start;
    std::optional<double> seconds;  // none: still open
    FixtureTranslation translation = FixtureTranslation::none;
    int words = 3;
};

// Inserts one meeting with a segment and saves.
Meeting* addMeeting(ModelContext& context, const FixtureMeeting& meeting);

// The 30-meeting store file at `path`.
std::shared_ptr<ModelContainer> openThirtyMeetingStore(const QString& path);

}  // namespace velunt::test

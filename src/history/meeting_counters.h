/*
 * Holds a meeting's usage figures as one value: other code builds one per segment, sums them with
 * += and reads the total.
 */
#pragma once

#include <cstdint>

namespace velunt {

// A meeting's four usage counters, added and subtracted field by field.
struct MeetingCounters {
    std::int64_t segmentCount = 0;
    std::int64_t originalWordCount = 0;
    std::int64_t translatedWordCount = 0;
    std::int64_t translatedSegmentCount = 0;

    static constexpr MeetingCounters zero() { return {}; }

    // The braces fill the fields by position, so they must follow the declaration order. A field
    // added to the struct but left out here would come out as 0.
    constexpr MeetingCounters operator+(const MeetingCounters& o) const {
        return {segmentCount + o.segmentCount, originalWordCount + o.originalWordCount,
                translatedWordCount + o.translatedWordCount, translatedSegmentCount + o.translatedSegmentCount};
    }
    constexpr MeetingCounters operator-(const MeetingCounters& o) const {
        return {segmentCount - o.segmentCount, originalWordCount - o.originalWordCount,
                translatedWordCount - o.translatedWordCount, translatedSegmentCount - o.translatedSegmentCount};
    }
    // Goes through operator+, so the field list is not repeated here.
    MeetingCounters& operator+=(const MeetingCounters& o) { return *this = *this + o; }
    bool operator==(const MeetingCounters&) const = default;
};

}  // namespace velunt

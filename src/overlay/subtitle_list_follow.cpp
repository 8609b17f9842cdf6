/*
 * Isolates the list's follow decisions from its widgets: isFollowingLatest gates both the fade-in
 * and the rise, so earlier phase changes decide whether later content animates.
 */
#include "overlay/subtitle_list_follow.h"

#include <algorithm>
#include <cmath>

namespace velunt {

// With content 500 tall in a container of 200, offset 276 counts as the bottom and 275 does not.
bool SubtitleListFollow::atBottom(const Geometry& g) {
    return g.contentOffsetY + g.containerHeight >= g.contentHeight - bottomTolerance;
}

bool SubtitleListFollow::geometryChanged(const Geometry& g) {
    const bool now = atBottom(g);
    if (now == isAtBottom) return false;
    isAtBottom = now;
    return true;
}

void SubtitleListFollow::scrollPhaseChanged(ScrollPhase oldPhase, ScrollPhase newPhase, const Geometry& g) {
    switch (newPhase) {
        case ScrollPhase::tracking:
        case ScrollPhase::interacting:
        case ScrollPhase::decelerating: isFollowingLatest = false; return;
        case ScrollPhase::idle:
            // The end of an animated scroll leaves the flag alone, so a jump keeps following even
            // if content grew meanwhile.
            if (oldPhase != ScrollPhase::animating) isFollowingLatest = atBottom(g);
            return;
        case ScrollPhase::animating: return;
    }
}

bool SubtitleListFollow::lastSegmentChanged(const std::optional<QUuid>& oldID, const std::optional<QUuid>& newID) {
    if (!newID || oldID == newID) return false;
    if (!isFollowingLatest) return false;
    enteringSegmentID = newID;
    enteringOpacity = 0;
    return true;
}

std::optional<double> SubtitleListFollow::contentSizeChanged(QSizeF size) {
    const QSizeF old = lastContentSize;
    lastContentSize = size;
    // With no earlier size, as after appeared(), this one only becomes the baseline.
    if (old == QSizeF(0, 0)) return std::nullopt;
    const double growth = size.height() - old.height();
    if (!(growth > 0.5) || std::abs(size.width() - old.width()) >= 0.5 || !isFollowingLatest) return std::nullopt;
    // Growth of 40 rises from 40, growth of 300 from 160.
    riseOffset = std::min(maxRise, growth);
    return riseOffset;
}

void SubtitleListFollow::appeared() {
    isFollowingLatest = true;
    lastContentSize = QSizeF(0, 0);
}

void SubtitleListFollow::jumpToLatest() { isFollowingLatest = true; }

}  // namespace velunt

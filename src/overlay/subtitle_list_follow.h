#pragma once

// The subtitle list's follow logic: whether the bottom is in view, whether the list follows the
// newest line, the rise of grown content and the fade-in of a new last row. Plain state driven by
// the list view's geometry, scroll phases and content sizes.

#include <QSizeF>
#include <QUuid>

#include <optional>

namespace velunt {

class SubtitleListFollow {
public:
    enum class ScrollPhase { idle, tracking, interacting, decelerating, animating };

    static constexpr double bottomTolerance = 24;
    static constexpr double maxRise = 160;

    struct Geometry {
        double contentOffsetY = 0;
        double containerHeight = 0;
        double contentHeight = 0;
    };

    static bool atBottom(const Geometry& g);

    bool isAtBottom = true;
    bool isFollowingLatest = true;
    double riseOffset = 0;
    QSizeF lastContentSize{0, 0};
    std::optional<QUuid> enteringSegmentID;
    double enteringOpacity = 1.0;

    // At every scroll geometry change; true when `isAtBottom` changed.
    bool geometryChanged(const Geometry& g);
    // At every change of the scroll phase.
    void scrollPhaseChanged(ScrollPhase oldPhase, ScrollPhase newPhase, const Geometry& g);
    // When the id of the last segment changed; true when a fade-in starts (opacity 0 → 1).
    bool lastSegmentChanged(const std::optional<QUuid>& oldID, const std::optional<QUuid>& newID);
    // Each new content size; returns the rise to start from (then animated to 0), if any.
    std::optional<double> contentSizeChanged(QSizeF size);
    // Each time the list is shown: following, size memory cleared (the view scrolls to the bottom).
    void appeared();
    // The jump button: following again (the view then scrolls to the bottom, animated).
    void jumpToLatest();
};

}  // namespace velunt

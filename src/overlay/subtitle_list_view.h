#pragma once

// The scrolling list of the store's recent segments, oldest on top, following the newest line
// until the user scrolls away, with the rise of grown content and the fade-in of a new row.

#include "core/clock.h"
#include "overlay/subtitle_list_follow.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QUuid>

#include <memory>

class QVariantAnimation;
class QVBoxLayout;

namespace velunt {

class SubtitleSegmentRowView;

class SubtitleListView : public QScrollArea {
    Q_OBJECT
public:
    // `follow` is the view state kept by the overlay's root view (it outlives the list).
    SubtitleListView(SubtitleStore* store, AppSettings* settings, SubtitleListFollow* follow,
                     std::shared_ptr<Clock> clock, QWidget* parent = nullptr);
    ~SubtitleListView() override;

    // The list became visible: follow again, forget the content size, go to the bottom at once.
    void appeared();
    // The jump button.
    void jumpToLatest();

    SubtitleListFollow::Geometry geometry() const;
    QList<SubtitleSegmentRowView*> rows() const;
    // The list's height that shows the newest row whole, within the list's margins; 0 without rows.
    int newestRowRoom() const;
    // Time a user scroll needs to come to rest.
    static constexpr auto restDelay = std::chrono::milliseconds(150);

signals:
    void atBottomChanged(bool atBottom);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void reportGeometry();
    void reportContentSize();
    void setPhase(SubtitleListFollow::ScrollPhase phase);
    void scrollToBottom(bool animated);
    int contentHeight(int width) const;
    void sizeContent();
    void placeContent();

    QPointer<SubtitleStore> m_store;
    QPointer<AppSettings> m_settings;
    SubtitleListFollow* m_follow;
    std::shared_ptr<Clock> m_clock;
    QWidget* m_content;
    QVBoxLayout* m_layout;
    QHash<QUuid, SubtitleSegmentRowView*> m_rows;
    std::optional<QUuid> m_lastID;
    SubtitleListFollow::ScrollPhase m_phase = SubtitleListFollow::ScrollPhase::idle;
    TimerHandle m_restTimer;
    QVariantAnimation* m_rise;
    QVariantAnimation* m_fade;
    QVariantAnimation* m_scroll;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velunt

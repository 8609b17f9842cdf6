#pragma once

// The row of controls across the top of the card, shown while the pointer is over the overlay:
// drag area, active speaker mode, microphone language menu, record toggle, original-text chip,
// font size, pause or resume, compact, and close.

#include <QWidget>

class QMenu;

namespace velunt {

class OverlayButton;
class OverlayIconButton;
class RecordingBadge;
class SubtitleOverlayView;

class OverlayHeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int barHeight = 30;
    explicit OverlayHeaderBar(SubtitleOverlayView* view, QWidget* parent = nullptr);

    void refresh();
    // The microphone language menu as it would open now.
    QMenu* microphoneMenu();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SubtitleOverlayView* m_view;
    QWidget* m_dragArea;
    QWidget* m_speakerLabel;
    OverlayButton* m_micButton;
    OverlayButton* m_recordToggle;
    RecordingBadge* m_badge;
    OverlayButton* m_originalChip;
    OverlayIconButton* m_smaller;
    OverlayIconButton* m_larger;
    OverlayIconButton* m_pause;
    OverlayIconButton* m_resume;
    OverlayIconButton* m_compact;
    OverlayIconButton* m_close;
    QMenu* m_menu = nullptr;
};

}  // namespace velunt

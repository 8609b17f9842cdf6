#pragma once

// The row of controls across the top of the card, shown while the pointer is over the overlay:
// drag area, active speaker mode, microphone language menu, record toggle, original-text chip,
// font size, pause or resume, compact, and close.
//
// The row never lets two controls overlap. When the width runs short, the speaker-mode label goes
// first; then the recording badge shows only its state word and time (its dot stays) and the
// microphone language shortens its text; when even their shortest forms do not fit, controls go in this order: the
// font buttons, the original-text chip, the microphone menu, compact, the record toggle, pause or
// resume: the recording state stays readable at the narrowest width. The drag handle, the room for the microphone toggle and close always stay.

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
    void resizeEvent(QResizeEvent*) override;

private:
    void layOutControls();

    SubtitleOverlayView* m_view;
    QWidget* m_dragArea;
    QWidget* m_micSpace;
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
    QString m_micLabel;
    // What the session shows, before the row's width has its say.
    struct Wanted {
        bool speaker = false, microphone = false, record = false, pause = false, resume = false, compact = false;
    } m_wanted;
};

}  // namespace velunt

#pragma once

// "회의를 어떻게 시작할까요?": speaker mode, the three languages, keeping the meeting audio, and the
// two start buttons (captions only, recording).

#include <QStringList>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QMenu;

namespace velunt {

class OverlayButton;
class OverlaySwitch;
class SubtitleOverlayView;

class StartChoicePanel : public QWidget {
    Q_OBJECT
public:
    explicit StartChoicePanel(SubtitleOverlayView* view, QWidget* parent = nullptr);
    void refresh();
    // The height every row needs at `width` (arranged for that width).
    int requiredHeight(int width);

    OverlayButton* captionsOnlyButton() const { return m_captionsOnly; }
    OverlayButton* recordButton() const { return m_record; }
    // Beneath the start buttons while recording is not possible: why not.
    QLabel* recordUnavailableLine() const { return m_recordUnavailable; }
    // The menu of a language button ("source", "microphone", "target") as it opens now.
    QMenu* languageMenu(const QString& which);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeFor(int width);

    SubtitleOverlayView* m_view;
    QBoxLayout* m_speakerRow;
    QLabel* m_speakerTitle;
    QWidget* m_picker;
    QBoxLayout* m_buttons;
    QStringList m_startTitles;
    QWidget* m_card;
    OverlayButton* m_speakerOff;
    OverlayButton* m_speakerSeparated;
    QLabel* m_note;
    OverlayButton* m_sourceMenu;
    OverlayButton* m_microphoneMenu;
    OverlayButton* m_targetMenu;
    OverlaySwitch* m_keepAudio;
    OverlayButton* m_captionsOnly;
    OverlayButton* m_record;
    QLabel* m_recordUnavailable;
    QMenu* m_menu = nullptr;
};

}  // namespace velunt

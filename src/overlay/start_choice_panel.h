#pragma once

// "회의를 어떻게 시작할까요?": speaker mode, the three languages, keeping the meeting audio, and the
// two start buttons (captions only, recording).

#include <QFont>
#include <QRectF>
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
    // Beneath the start buttons while recording is not possible, or could not keep the audio asked
    // for: why not.
    QLabel* recordUnavailableLine() const { return m_recordUnavailable; }
    // The menu of a language button ("source", "microphone", "target") as it opens now.
    QMenu* languageMenu(const QString& which);
    // The chosen language of a language button as its label draws it at its present size.
    QString languageValueShown(const QString& which) const;
    // Too narrow for the chosen languages side by side, the three language buttons stack.
    bool languagesStacked() const { return m_languagesStacked; }

    // Where a language button's label draws its title and value: side by side, the title above the
    // value; stacked, both on one line, the value whole and the title shortened when room is short.
    struct MenuLabelLayout {
        QRectF titleRect;
        QString title;
        QFont valueFont;
        QRectF valueRect;
        QString value;
    };
    static MenuLabelLayout menuLabelLayout(QSizeF size, const QString& title, const QString& value, bool oneLine);

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void arrangeFor(int width);
    // The chosen language a language button shows.
    QString languageValue(const QString& which) const;

    SubtitleOverlayView* m_view;
    QBoxLayout* m_speakerRow;
    QLabel* m_speakerTitle;
    QWidget* m_picker;
    QBoxLayout* m_buttons;
    QBoxLayout* m_languages;
    bool m_languagesStacked = false;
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

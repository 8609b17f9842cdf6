/*
 * Shows the choices made before a meeting starts: speaker mode, three languages, keeping the
 * audio, and two start buttons. The constructor builds the widgets once; refresh() then pulls the
 * present values from the view's settings and controls, while clicks write straight back to them
 * or call the view's actions. arrangeFor() turns rows into columns when the width is too small,
 * and runs on resize, on refresh and before a height is measured. menuLabelLayout() serves both
 * the measuring and the painting of the language buttons, so the two follow the same numbers.
 */
#include "overlay/start_choice_panel.h"

#include "overlay/onboarding_language.h"
#include "overlay/overlay_icon.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/overlay_widgets.h"
#include "overlay/subtitle_overlay_view.h"
#include "settings/app_settings.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velunt {

using namespace OverlayColors;
using namespace OverlayViewLogic;

namespace {
// Ends in a semicolon so that makeLabel() can append a further declaration.
QString css(const QColor& c) { return QStringLiteral("color: rgba(%1,%2,%3,%4);").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF()); }

QLabel* makeLabel(const QString& text, double size, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(size, weight));
    label->setStyleSheet(css(color) + QStringLiteral("background: transparent;"));
    return label;
}

class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel inwards, the 1-pixel border runs along pixel centres and stays inside the
        // widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, overlayCardFill());
        p.setPen(QPen(overlayCardBorder(), 1));
        p.drawPath(path);
    }
};

QWidget* divider(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    line->setStyleSheet(QStringLiteral("background: rgb(48,52,60);"));
    return line;
}

// Lets a button grow sideways while its height stays at its size hint. A minimum width of 0 counts
// as unset, so the layout falls back on the button's minimumSizeHint(), here the width it was made
// with.
void flexible(OverlayButton* b, int minHeight) {
    b->setMinimumSize(0, minHeight);
    b->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}
}  // namespace

// `view` must not be null: the refresh() at the end already reads through it. That call comes last
// because it touches nearly every widget made here.
StartChoicePanel::StartChoicePanel(SubtitleOverlayView* view, QWidget* parent) : QWidget(parent), m_view(view) {
    auto* column = new QVBoxLayout(this);
    // arrangeFor() subtracts the side margins of 16 by number, so a change here has to be made
    // there too.
    column->setContentsMargins(16, 38, 16, 16);
    column->setSpacing(14);
    QLabel* question = makeLabel(tr("회의를 어떻게 시작할까요?"), 17, QFont::DemiBold, overlayTextPrimary(), this);
    question->setObjectName(QStringLiteral("overlay.start.question"));
    question->setWordWrap(true);
    column->addWidget(question);

    m_card = new Card(this);
    auto* card = new QVBoxLayout(m_card);
    // The 12 on either side is likewise repeated in arrangeFor().
    card->setContentsMargins(12, 0, 12, 0);
    card->setSpacing(0);

    // Speaker mode.
    auto* speaker = new QVBoxLayout;
    speaker->setContentsMargins(0, 10, 0, 10);
    speaker->setSpacing(7);
    auto* speakerRow = new QBoxLayout(QBoxLayout::LeftToRight);
    m_speakerRow = speakerRow;
    speakerRow->setSpacing(12);
    m_speakerTitle = makeLabel(tr("화자 구분"), 13, QFont::DemiBold, overlayTextPrimary(), m_card);
    speakerRow->addWidget(m_speakerTitle);
    speakerRow->addStretch(1);
    // Makes one half of the speaker-mode picker. Its painter asks the controls for the selected
    // mode at every paint, so a repaint is enough to move the highlight and no checked state is
    // kept in the button.
    auto segment = [this](SpeakerMode mode, const char* name) {
        const QString text = title(mode);
        // Ten pixels on either side of the text: a text 41 wide gives a segment 61 wide.
        const int width = qRound(QFontMetricsF(uiFont(12, QFont::Medium)).horizontalAdvance(text) + 20);
        auto* b = new OverlayButton(QSize(width, 24), {}, m_card);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(tr("화자 구분"));
        b->setPainter([this, mode, text](QPainter& p, const OverlayButton& button) {
            OverlayTranscriptionControls* c = m_view->controls();
            // Without controls neither segment is highlighted. The same holds for a mode that is
            // neither of the two offered here.
            const bool selected = c && c->selectedSpeakerMode() == mode;
            QPainterPath path;
            path.addRoundedRect(QRectF(button.rect()).adjusted(1, 1, -1, -1), 6, 6);
            if (selected) p.fillPath(path, QColor(255, 255, 255, 40));
            p.setFont(uiFont(12, QFont::Medium));
            p.setPen(selected ? overlayTextPrimary() : overlayTextSecondary());
            p.drawText(QRectF(button.rect()), Qt::AlignCenter, text);
        });
        connect(b, &QAbstractButton::clicked, this, [this, mode] {
            // Only the mode is written; the note below and the state of the captions button follow
            // in refresh().
            if (OverlayTranscriptionControls* c = m_view->controls()) c->setSelectedSpeakerMode(mode);
        });
        return b;
    };
    auto* picker = new QWidget(m_card);
    picker->setStyleSheet(QStringLiteral("background: rgba(255,255,255,0.06); border-radius: 7px;"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(1, 1, 1, 1);
    pickerRow->setSpacing(0);
    m_speakerOff = segment(SpeakerMode::off, "overlay.start.speakerOff");
    m_speakerSeparated = segment(SpeakerMode::sourceSeparated, "overlay.start.speakerSeparated");
    pickerRow->addWidget(m_speakerOff);
    pickerRow->addWidget(m_speakerSeparated);
    m_picker = picker;
    speakerRow->addWidget(picker, 0, Qt::AlignLeft);
    speaker->addLayout(speakerRow);
    m_note = makeLabel(QString(), 12, QFont::Normal, overlayTextSecondary(), m_card);
    m_note->setWordWrap(true);
    m_note->setObjectName(QStringLiteral("overlay.start.note"));
    speaker->addWidget(m_note);
    card->addLayout(speaker);
    card->addWidget(divider(m_card));

    // Languages.
    auto* languages = new QBoxLayout(QBoxLayout::LeftToRight);
    m_languages = languages;
    languages->setContentsMargins(0, 8, 0, 8);
    languages->setSpacing(8);
    auto menuButton = [this](const QString& menuTitle, const QString& which) {
        // The size is the least the layout gives it: three share the row at the smallest width.
        auto* b = new OverlayButton(QSize(56, 46), {}, m_card);
        // Has to come after construction, as it replaces the size limits that would keep the
        // button from filling its share of the row.
        flexible(b, 46);
        b->setObjectName(QStringLiteral("overlay.start.language.") + which);
        b->setToolTip(tr("%1 언어 변경").arg(menuTitle));
        // The menu is filled anew at each click, so its ticks match the settings of that moment.
        // popup() returns at once, and the menu opens from the button's lower left corner.
        connect(b, &QAbstractButton::clicked, this, [this, b, which] { languageMenu(which)->popup(b->mapToGlobal(QPoint(0, b->height()))); });
        return b;
    };
    m_sourceMenu = menuButton(tr("상대방"), QStringLiteral("source"));
    m_microphoneMenu = menuButton(tr("내 마이크"), QStringLiteral("microphone"));
    m_targetMenu = menuButton(tr("번역"), QStringLiteral("target"));
    languages->addWidget(m_sourceMenu, 1);
    languages->addWidget(m_microphoneMenu, 1);
    languages->addWidget(m_targetMenu, 1);
    card->addLayout(languages);
    card->addWidget(divider(m_card));

    // Keep the audio.
    auto* keep = new QHBoxLayout;
    keep->setContentsMargins(0, 9, 0, 9);
    keep->setSpacing(12);
    QLabel* keepText = makeLabel(tr("기록할 때 원본 음성 함께 저장"), 13, QFont::Normal, overlayTextPrimary(), m_card);
    keepText->setObjectName(QStringLiteral("overlay.start.keepAudioText"));
    keepText->setWordWrap(true);
    keep->addWidget(keepText, 1);
    keep->addStretch(0);
    m_keepAudio = new OverlaySwitch(m_card);
    m_keepAudio->setObjectName(QStringLiteral("overlay.start.keepAudio"));
    m_keepAudio->setAccessibleName(tr("기록할 때 원본 음성 함께 저장"));
    // toggled fires for changes made by code as well as by clicks, which is why refresh() blocks
    // signals while it sets the switch.
    connect(m_keepAudio, &QAbstractButton::toggled, this, [this](bool on) {
        if (AppSettings* s = m_view->settings()) s->setSaveMeetingAudio(on);
    });
    keep->addWidget(m_keepAudio);
    card->addLayout(keep);
    column->addWidget(m_card);

    // Start buttons.
    auto* buttons = new QBoxLayout(QBoxLayout::LeftToRight);
    m_buttons = buttons;
    buttons->setSpacing(10);
    // Title, then a subtitle of at most two lines.
    const double subtitleLine = QFontMetricsF(uiFont(11, QFont::Normal)).lineSpacing();
    // The subtitle starts at 34 and gets two lines and 4 below. With a line spacing of 14 that is
    // 34 + 28 + 4 = 66; with 12 it would be 62, so the floor of 64 applies.
    const int buttonHeight = std::max(64, int(std::ceil(34 + 2 * subtitleLine + 4)));
    auto startButton = [this, subtitleLine, buttonHeight](const QString& titleText, const char* symbol, const QString& subtitle,
                                                          bool primary, const char* name) {
        // Kept for arrangeFor(), which measures the titles to decide whether the buttons fit side
        // by side.
        m_startTitles << titleText;
        auto* b = new OverlayButton(QSize(80, buttonHeight), {}, this);
        flexible(b, buttonHeight);
        b->setObjectName(QString::fromLatin1(name));
        // Captures by value, since the painter is called long after this lambda and the
        // constructor have returned.
        b->setPainter([=](QPainter& p, const OverlayButton& button) {
            QPainterPath path;
            const QRectF r = QRectF(button.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            path.addRoundedRect(r, 10, 10);
            p.fillPath(path, primary ? overlayAccent() : overlayCardFill());
            if (!primary) {
                p.setPen(QPen(overlayCardBorder(), 1));
                p.drawPath(path);
            }
            const QFont titleFont = uiFont(14, QFont::DemiBold);
            // The 20 covers the glyph, 16 wide, and a gap of 4, so glyph and title are centred as
            // one. In a button 180 wide, `r` is 179; a text of 80 makes 100 and starts the glyph
            // at 39.5 and the text at 59.5.
            const double titleWidth = QFontMetricsF(titleFont).horizontalAdvance(titleText) + 20;
            const double x = (r.width() - titleWidth) / 2;
            paintGlyph(p, QRectF(x, 10, 16, 20), QString::fromLatin1(symbol), Qt::white, 15);
            p.setFont(titleFont);
            p.setPen(Qt::white);
            p.drawText(QRectF(x + 20, 10, titleWidth, 20), Qt::AlignVCenter | Qt::AlignLeft, titleText);
            p.setFont(uiFont(11, QFont::Normal));
            p.setPen(QColor(255, 255, 255, qRound((primary ? 0.92 : 0.7) * 255)));
            // One pixel over two line heights, so rounding does not cost the second line; the 34
            // and the two lines match the height worked out above.
            p.drawText(QRectF(10, 34, r.width() - 20, 2 * subtitleLine + 1), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                       subtitle);
        });
        return b;
    };
    m_captionsOnly = startButton(tr("자막만 보기"), "captions.bubble", tr("종료하면 내용이 남지 않습니다"), false, "overlay.start.captionsOnly");
    m_record = startButton(tr("기록하며 시작"), "record.circle", tr("회의 기록과 요약을 남깁니다"), true, "overlay.start.record");
    connect(m_captionsOnly, &QAbstractButton::clicked, this, [this] {
        // The action may be unset, and calling an empty std::function would throw.
        if (m_view->actions().onStartCaptionsOnly) m_view->actions().onStartCaptionsOnly();
    });
    connect(m_record, &QAbstractButton::clicked, this, [this] {
        if (m_view->actions().onStartRecording) m_view->actions().onStartRecording();
    });
    buttons->addWidget(m_captionsOnly, 1);
    buttons->addWidget(m_record, 1);
    column->addLayout(buttons);
    // The overlay never becomes the active window, so a tooltip on the greyed-out button is never
    // seen: the reason is written beneath the buttons.
    m_recordUnavailable = makeLabel(QString(), 12, QFont::Medium, QColor(255, 179, 64), this);
    m_recordUnavailable->setObjectName(QStringLiteral("overlay.start.recordUnavailable"));
    m_recordUnavailable->setWordWrap(true);
    // The reason can hold a file path or other foreign text; by default a label would read
    // anything that looks like markup as rich text.
    m_recordUnavailable->setTextFormat(Qt::PlainText);
    m_recordUnavailable->setVisible(false);
    column->addWidget(m_recordUnavailable);
    // Takes the spare height, so the content stays at the top of a tall panel.
    column->addStretch(1);
    refresh();
}

// Too narrow for them side by side, the speaker-mode picker goes below its title and the start
// buttons below one another.
void StartChoicePanel::arrangeFor(int width) {
    // `width` is that of the whole panel. At 400, the column's margins leave 368 and the card's
    // leave 344.
    const int inner = width - 16 - 16;
    const int cardInner = inner - 12 - 12;
    // Asks for 24 between title and picker. With a title of 60 and a picker of 160 the row needs
    // 244, which fits into 344.
    const bool speakerFits = m_speakerTitle->sizeHint().width() + 12 + 12 + m_picker->sizeHint().width() <= cardInner;
    const auto speakerDirection = speakerFits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // A box layout keeps the heights it worked out for a width; those of the layouts around a
    // turned row are stale.
    auto forgetHeights = [this](QLayout* from) {
        // Climbs through the nested layouts; the outermost one has a widget as its parent, so the
        // cast gives null and the walk ends. The panel's own layout lies beyond that widget and is
        // invalidated separately.
        for (QLayout* l = from; l; l = qobject_cast<QLayout*>(l->parent())) l->invalidate();
        m_card->updateGeometry();
        layout()->invalidate();
    };
    // Layouts are touched only when the direction really changes, so a resize that keeps the
    // arrangement costs no new layout pass.
    if (m_speakerRow->direction() != speakerDirection) {
        m_speakerRow->setDirection(speakerDirection);
        m_speakerRow->setSpacing(speakerFits ? 12 : 4);
        forgetHeights(m_speakerRow);
    }
    // The chosen languages stay whole: when the longest one a language button can show does not fit
    // at the smallest size its label allows beside the other two, the three stack, one per line.
    const double sharedWidth = (cardInner - 2 * 8) / 3.0;
    // Always measured as the two-line form, even while stacked; otherwise the answer would depend
    // on the present arrangement and could flip back and forth. At a panel width of 400, each
    // button gets (344 - 16) / 3 = 109.3, and 77.3 of it is left for the value.
    const double sharedRoom = menuLabelLayout(QSizeF(sharedWidth, 46), QString(), QString(), false).valueRect.width();
    const QFontMetricsF valueFont(uiFont(13, QFont::DemiBold));
    // All offered values are measured, not just the chosen ones, so picking another offered
    // language does not turn the row.
    QStringList values = {microphoneLanguageTitle(QStringLiteral("auto")), microphoneLanguageTitle(QStringLiteral("source"))};
    for (const auto& l : OnboardingLanguage::all()) values << l.displayName;
    for (const QString& which : {QStringLiteral("source"), QStringLiteral("microphone"), QStringLiteral("target")})
        values << languageValue(which);
    bool languagesFit = true;
    // A room of 77.3 takes a value up to 96.6 wide at full size, because 80 % of that still fits.
    for (const QString& v : std::as_const(values)) languagesFit = languagesFit && valueFont.horizontalAdvance(v) * 0.8 <= sharedRoom;
    // Equal flags mean the present arrangement is wrong: stacked although the values fit, or in a
    // row although they do not.
    if (m_languagesStacked == languagesFit) {
        m_languagesStacked = !languagesFit;
        m_languages->setDirection(languagesFit ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        m_languages->setSpacing(languagesFit ? 8 : 6);
        const int height = languagesFit ? 46 : 32;
        for (OverlayButton* b : {m_sourceMenu, m_microphoneMenu, m_targetMenu}) {
            // The height is 46 for title above value and 32 for both on one line. flexible() runs
            // again so that the minimum height follows, and the repaint is needed because the
            // painter reads m_languagesStacked.
            b->setFixedButtonSize(QSize(56, height));
            flexible(b, height);
            b->update();
        }
        forgetHeights(m_languages);
    }

    const QFontMetricsF titleFont(uiFont(14, QFont::DemiBold));
    double widest = 0;
    // Edge 10, glyph and gap 20, text, edge 10: the same 20 the painter puts before the title.
    for (const QString& t : std::as_const(m_startTitles)) widest = std::max(widest, 10 + 20 + titleFont.horizontalAdvance(t) + 10);
    // The 10 is the spacing between the buttons. With an inner width of 368 each gets 179, enough
    // for a title of 139.
    const auto buttonsDirection = widest <= (inner - 10) / 2.0 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_buttons->direction() != buttonsDirection) {
        m_buttons->setDirection(buttonsDirection);
        forgetHeights(m_buttons);
    }
}

void StartChoicePanel::resizeEvent(QResizeEvent* event) {
    arrangeFor(width());
    QWidget::resizeEvent(event);
}

// Wrapped labels and turned rows make the height depend on the width, so the panel is arranged
// first and measured after. This is more than a query: the rows stay arranged for `width` until
// arrangeFor() runs with another one.
int StartChoicePanel::requiredHeight(int width) {
    arrangeFor(width);
    QLayout* column = layout();
    if (!column) return sizeHint().height();
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
}

// Works out where title and value go in a language button, and in what font and wording. It uses
// nothing but its arguments, so it can be asked about sizes no button has yet. `oneLine` is the
// stacked form, where the value has priority over the title.
StartChoicePanel::MenuLabelLayout StartChoicePanel::menuLabelLayout(QSizeF size, const QString& title, const QString& value,
                                                                   bool oneLine) {
    MenuLabelLayout l;
    const QFontMetricsF titleMetrics(uiFont(11, QFont::Medium));
    // Padding 9 on either side, the chevron 10 wide with 4 before it.
    const double room = std::max(0.0, size.width() - 9 - 4 - 10 - 9);
    // The value shrinks to 80 % before it is cut.
    const double natural = QFontMetricsF(uiFont(13, QFont::DemiBold)).horizontalAdvance(value);
    // In a room of 77.3, a value of 90 is scaled by 0.86 to size 11.2. One of 100 would need 0.77,
    // stops at 0.8 with size 10.4, and is then elided. The test for a positive width keeps an
    // empty value from dividing by zero.
    l.valueFont = uiFont(natural > room && natural > 0 ? 13 * std::max(0.8, room / natural) : 13, QFont::DemiBold);
    // Measured again, since eliding has to use the shrunken font.
    const QFontMetricsF valueMetrics(l.valueFont);
    l.value = valueMetrics.elidedText(value, Qt::ElideRight, room);
    if (!oneLine) {
        l.titleRect = QRectF(9, 6, room, 15);
        l.title = titleMetrics.elidedText(title, Qt::ElideRight, room);
        l.valueRect = QRectF(9, 22, room, 18);
        return l;
    }
    // One line: the value before the chevron, whole; the title gets what is left before it. The
    // value shrinks (to 80 % at most) to keep the title whole too.
    const double titleWidth = titleMetrics.horizontalAdvance(title);
    // The 8 is the gap between title and value. In a room of 100, a title of 30 and a value of 70
    // need 108, so the value is scaled by 62 / 70 = 0.89. A title wider than the room makes the
    // quotient negative, and the floor of 0.8 catches that.
    if (natural > 0 && natural + 8 + titleWidth > room) {
        l.valueFont = uiFont(13 * std::max(0.8, std::min(1.0, (room - 8 - titleWidth) / natural)), QFont::DemiBold);
        // Elided against the whole room, not what the title leaves, so the title is the one that
        // gives way.
        l.value = QFontMetricsF(l.valueFont).elidedText(value, Qt::ElideRight, room);
    }
    // Rounded up plus one pixel so that the drawn text is not clipped by a fraction, but never
    // wider than the room.
    const double valueWidth = std::min(room, std::ceil(QFontMetricsF(l.valueFont).horizontalAdvance(l.value)) + 1);
    // The right edge lands at 9 + room, just before the chevron's gap, whatever the value's width.
    l.valueRect = QRectF(9 + room - valueWidth, 0, valueWidth, size.height());
    const double titleRoom = std::max(0.0, room - valueWidth - 8);
    l.titleRect = QRectF(9, 0, titleRoom, size.height());
    l.title = titleMetrics.elidedText(title, Qt::ElideRight, titleRoom);
    return l;
}

// Any name other than "source" and "microphone" is taken as the target. The target's label comes
// from targetLocaleLanguage(), while its menu compares with targetLanguage(), which may hold
// "auto".
QString StartChoicePanel::languageValue(const QString& which) const {
    AppSettings* s = m_view->settings();
    if (!s) return {};
    if (which == QLatin1String("source")) return languageDisplayName(s->sourceLanguage());
    if (which == QLatin1String("microphone")) return microphoneLanguageTitle(s->microphoneLanguage());
    return languageDisplayName(s->targetLocaleLanguage());
}

// Depends on the button's present size and on the stacked flag, so the answer is only meaningful
// once the panel has been laid out.
QString StartChoicePanel::languageValueShown(const QString& which) const {
    const OverlayButton* b = which == QLatin1String("source")       ? m_sourceMenu
                             : which == QLatin1String("microphone") ? m_microphoneMenu
                                                                    : m_targetMenu;
    return menuLabelLayout(QSizeF(b->size()), QString(), languageValue(which), m_languagesStacked).value;
}

// One menu serves all three buttons and is refilled at each call, which deletes the earlier
// actions. The panel owns it, so a caller must neither delete it nor keep it for one language
// while asking for another. Without settings it comes back empty.
QMenu* StartChoicePanel::languageMenu(const QString& which) {
    if (!m_menu) m_menu = new QMenu(this);
    m_menu->clear();
    AppSettings* s = m_view->settings();
    if (!s) return m_menu;
    // The actions stay in the menu after this call, so they hold a guarded pointer and do nothing
    // once the settings are gone.
    QPointer<AppSettings> settings(s);
    // `setter` is a pointer to a member function of AppSettings, applied to `value` when the
    // action is chosen. Both are copied into the action, as the arguments are gone by then.
    auto add = [&](const QString& text, const QString& value, const QString& current, auto setter) {
        QAction* a = m_menu->addAction(text, this, [settings, value, setter] {
            if (settings) (settings.data()->*setter)(value);
        });
        a->setCheckable(true);
        // A stored code that is not among the entries leaves the whole menu without a tick.
        a->setChecked(value == current);
    };
    if (which == QLatin1String("source")) {
        for (const auto& l : OnboardingLanguage::all()) add(l.displayName, l.code, s->sourceLanguage(), &AppSettings::setSourceLanguage);
    } else if (which == QLatin1String("microphone")) {
        // These two are stored as the words "auto" and "source" in place of a language code, so
        // they must match what languageValue() passes on for display.
        add(tr("자동"), QStringLiteral("auto"), s->microphoneLanguage(), &AppSettings::setMicrophoneLanguage);
        add(tr("원문과 같음"), QStringLiteral("source"), s->microphoneLanguage(), &AppSettings::setMicrophoneLanguage);
        m_menu->addSeparator();
        for (const auto& l : OnboardingLanguage::all()) add(l.displayName, l.code, s->microphoneLanguage(), &AppSettings::setMicrophoneLanguage);
    } else {
        add(tr("자동 (시스템 언어)"), QStringLiteral("auto"), s->targetLanguage(), &AppSettings::setTargetLanguage);
        m_menu->addSeparator();
        for (const auto& l : OnboardingLanguage::all()) add(l.displayName, l.code, s->targetLanguage(), &AppSettings::setTargetLanguage);
    }
    return m_menu;
}

// Brings every control in line with settings and controls, and changes nothing while either is
// absent. It has to be called after such a change: the language texts, the note and the enabled
// states are copies taken here.
void StartChoicePanel::refresh() {
    AppSettings* s = m_view->settings();
    OverlayTranscriptionControls* c = m_view->controls();
    if (!s || !c) return;
    m_note->setText(speakerModeNote(c->selectedSpeakerMode(), s->captureMicrophoneAudio()));
    // A repaint is enough, since the segments' painters read the mode themselves.
    m_speakerOff->update();
    m_speakerSeparated->update();

    auto menuLabel = [this](OverlayButton* b, const QString& menuTitle, const QString& value) {
        // The title and value are copied in, so a new language needs a new painter.
        // m_languagesStacked is read at paint time instead, and so follows arrangeFor() without
        // one.
        b->setPainter([this, menuTitle, value](QPainter& p, const OverlayButton& button) {
            const QRectF r(button.rect());
            QPainterPath path;
            path.addRoundedRect(r, 7, 7);
            p.fillPath(path, QColor(255, 255, 255, qRound(0.05 * 255)));
            const MenuLabelLayout l = menuLabelLayout(r.size(), menuTitle, value, m_languagesStacked);
            p.setFont(uiFont(11, QFont::Medium));
            p.setPen(overlayTextTertiary());
            p.drawText(l.titleRect, Qt::AlignLeft | Qt::AlignVCenter, l.title);
            p.setFont(l.valueFont);
            p.setPen(overlayTextPrimary());
            p.drawText(l.valueRect, Qt::AlignLeft | Qt::AlignVCenter, l.value);
            // The chevron takes the 10 pixels before the right padding of 9, exactly what
            // menuLabelLayout() keeps free of text.
            paintGlyph(p, QRectF(r.width() - 9 - 10, 0, 10, r.height()), QStringLiteral("chevron.up.chevron.down"),
                       overlayTextTertiary(), 10);
        });
    };
    menuLabel(m_sourceMenu, tr("상대방"), languageValue(QStringLiteral("source")));
    menuLabel(m_microphoneMenu, tr("내 마이크"), languageValue(QStringLiteral("microphone")));
    menuLabel(m_targetMenu, tr("번역"), languageValue(QStringLiteral("target")));
    // A language of its own (a code outside the list) may be longer than any offered one.
    arrangeFor(width());

    {
        // Without the block, setting the switch would emit toggled and write the value straight
        // back into the settings. The switch's own checkStateSet() is a virtual call, not a
        // signal, and still runs.
        const QSignalBlocker block(m_keepAudio);
        // Set before the state, so that a change on the next line already uses this clock and
        // motion preference.
        m_keepAudio->setMotion(m_view->clock(), m_view->reduceMotion());
        m_keepAudio->setChecked(s->saveMeetingAudio());
    }
    // The picker above does not offer the detailed mode, but the controls can still hold it;
    // captions alone are not available then.
    m_captionsOnly->setEnabled(c->selectedSpeakerMode() != SpeakerMode::detailed);
    m_captionsOnly->setToolTip(tr("자막만 보기"));
    m_record->setEnabled(c->recordingAvailable());
    // The general sentence stands in when the controls give no reason.
    const QString unavailable = c->recordingUnavailableReason() ? *c->recordingUnavailableReason()
                                                                : tr("회의 기록 저장소를 사용할 수 없습니다");
    m_record->setToolTip(c->recordingAvailable() ? tr("기록하며 시작") : unavailable);
    // Recording that could not keep the meeting audio asked for says so on the same line.
    const std::optional<QString> audioIssue =
        c->recordingAvailable() && s->saveMeetingAudio() ? c->audioUnavailableReason() : std::nullopt;
    // One line serves both messages, and unavailable recording comes first. A missing audio store
    // matters only when recording works and the switch is on.
    const QString line = !c->recordingAvailable() ? unavailable
                         : audioIssue             ? tr("원본 음성을 저장할 수 없습니다: %1").arg(*audioIssue)
                                                  : QString();
    // A long file path may break anywhere, so the line never runs past the panel.
    QString breakable;
    // A zero-width space after each separator lets the label wrap there: "/a/b.db" gains three
    // such places. The label's text therefore differs from the message, which matters when
    // comparing the two.
    for (const QChar ch : line) {
        breakable += ch;
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\') || ch == QLatin1Char('_') || ch == QLatin1Char('.'))
            breakable += QChar(0x200B);
    }
    m_recordUnavailable->setText(breakable);
    // A hidden label takes no room in the column, so an empty line leaves no gap.
    m_recordUnavailable->setVisible(!line.isEmpty());
    update();
}

// The panel paints nothing of its own; what is seen comes from its child widgets and whatever lies
// behind them.
void StartChoicePanel::paintEvent(QPaintEvent*) {}

}  // namespace velunt

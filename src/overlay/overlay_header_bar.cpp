/*
 * Builds the overlay's header row, keeps it in step with the session and fits it to the width. The
 * constructor creates the widgets and wires clicks to the settings or to the view's actions.
 * refresh then works out from settings, controls and the store's phase which controls are wanted,
 * and calls layOutControls to decide which of them fit. The layout also runs on a resize and when
 * the badge's natural width changes, using the wanted set and microphone label of the last
 * refresh, so a change of state has to go through refresh.
 */
#include "overlay/overlay_header_bar.h"

#include "overlay/onboarding_language.h"
#include "overlay/overlay_icon.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/overlay_widgets.h"
#include "overlay/subtitle_overlay_view.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <vector>

namespace velunt {

using namespace OverlayViewLogic;

namespace {
// Takes the opacity as a fraction from 0 to 1: 0.22 becomes alpha 56.
QColor white(double a) { return QColor(255, 255, 255, qRound(a * 255)); }

// The drag handle: the three-line glyph, then empty room; pressing it moves the panel.
class DragArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintGlyph(p, QRectF(0, 0, 12, height()), QStringLiteral("line.3.horizontal"), white(0.45), 11);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // Only the left button starts a drag, and only when the top-level window really is an
        // OverlayPanel; in another window a press does nothing.
        if (auto* panel = qobject_cast<OverlayPanel*>(window()); panel && e->button() == Qt::LeftButton)
            panel->beginDrag(e->globalPosition());
        // Accepted for every button, so a press on the handle does not travel on to the header
        // bar.
        e->accept();
    }
};

// A glyph followed by a text, painted.
class IconTextLabel : public QWidget {
public:
    IconTextLabel(QString icon, double size, QColor color, QWidget* parent) : QWidget(parent), m_icon(std::move(icon)), m_size(size), m_color(color) {
        // The label has no action, so mouse events pass to whatever lies beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString& text) {
        m_text = text;
        // The bar reads sizeHint itself in layOutControls, so a new text gets its room in the row
        // only when that runs after setText.
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        // The width mirrors paintEvent, which starts the text at size + 4. With size 9 and a text
        // 40 wide this gives 55, which leaves 42 for the text; the 2 extra pixels keep rounding
        // from eliding it.
        return {qRound(m_size + 4 + QFontMetricsF(uiFont(m_size, QFont::DemiBold)).horizontalAdvance(m_text)) + 2, 20};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintGlyph(p, QRectF(0, 0, m_size + 2, height()), m_icon, m_color, m_size + 1);
        p.setFont(uiFont(m_size, QFont::DemiBold));
        p.setPen(m_color);
        const QRectF textRect(m_size + 4, 0, width() - m_size - 4, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(p.font()).elidedText(m_text, Qt::ElideRight, textRect.width()));
    }

private:
    QString m_icon;
    double m_size;
    QColor m_color;
    QString m_text;
};
}  // namespace

OverlayHeaderBar::OverlayHeaderBar(SubtitleOverlayView* view, QWidget* parent) : QWidget(parent), m_view(view) {
    setFixedHeight(barHeight);

    m_dragArea = new DragArea(this);
    m_dragArea->setObjectName(QStringLiteral("overlay.header.drag"));

    m_speakerLabel = new IconTextLabel(QStringLiteral("person.2.wave.2"), 9, white(0.72), this);
    m_speakerLabel->setObjectName(QStringLiteral("overlay.header.speakerMode"));

    m_micButton = new OverlayButton(QSize(60, 20), {}, this);
    m_micButton->setObjectName(QStringLiteral("overlay.header.microphoneLanguage"));
    m_micButton->setToolTip(tr("내 마이크 언어 변경"));
    connect(m_micButton, &QAbstractButton::clicked, this, [this] {
        // Filled anew on each click, so the entries match the settings of that moment. It opens at
        // the button's lower left corner.
        QMenu* menu = microphoneMenu();
        menu->popup(m_micButton->mapToGlobal(QPoint(0, m_micButton->height())));
    });

    m_recordToggle = new OverlayButton(QSize(80, 20), {}, this);
    m_recordToggle->setObjectName(QStringLiteral("overlay.header.record"));
    // As a child of the toggle the badge moves and hides with it; layOutControls stretches it over
    // the toggle's whole area.
    m_badge = new RecordingBadge(view->controls(), view->clock(), m_recordToggle);
    m_badge->followPausesOf(view->store());
    connect(m_badge, &RecordingBadge::naturalWidthChanged, this, &OverlayHeaderBar::layOutControls);
    connect(m_recordToggle, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, hence the test here and in the other handlers.
        if (m_view->actions().onToggleRecording) m_view->actions().onToggleRecording();
    });

    m_originalChip = new OverlayButton(QSize(40, 20), {}, this);
    m_originalChip->setObjectName(QStringLiteral("overlay.header.original"));
    m_originalChip->setToolTip(tr("원문 표시/숨김 (번역 전 자막은 원문 유지)"));
    connect(m_originalChip, &QAbstractButton::clicked, this, [this] {
        if (AppSettings* s = m_view->settings()) s->setShowOriginalText(!s->showOriginalText());
    });

    auto icon = [&](const char* symbol, QColor color, const QString& help, const char* name) {
        auto* b = new OverlayIconButton(QString::fromLatin1(symbol), color, this);
        b->setToolTip(help);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    m_smaller = icon("textformat.size.smaller", white(0.9), tr("폰트 작게"), "overlay.header.smaller");
    m_larger = icon("textformat.size.larger", white(0.9), tr("폰트 크게"), "overlay.header.larger");
    m_pause = icon("pause.fill", white(0.9), tr("전사 일시정지"), "overlay.header.pause");
    m_resume = icon("play.fill", white(0.9), tr("전사 다시 시작"), "overlay.header.resume");
    m_compact = icon("arrow.down.right.and.arrow.up.left", white(0.9), tr("작게 보기 — 음성 파형만 표시"), "overlay.header.compact");
    // An empty spacer that takes part in the row like a control, so the neighbours keep clear of
    // its 28 pixels while clicks pass through it.
    m_micSpace = new QWidget(this);
    m_micSpace->setObjectName(QStringLiteral("overlay.header.microphoneCaptureSpace"));
    m_micSpace->setFixedSize(28, 24);
    m_micSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_close = icon("xmark", QColor(255, 95, 87), QString(), "overlay.header.close");

    connect(m_smaller, &QAbstractButton::clicked, this, [this] {
        if (AppSettings* s = m_view->settings()) s->setOverlayFontSize(steppedFontSize(s->overlayFontSize(), -1));
    });
    connect(m_larger, &QAbstractButton::clicked, this, [this] {
        if (AppSettings* s = m_view->settings()) s->setOverlayFontSize(steppedFontSize(s->overlayFontSize(), +1));
    });
    connect(m_pause, &QAbstractButton::clicked, this, [this] {
        if (m_view->actions().onPauseTranscription) m_view->actions().onPauseTranscription();
    });
    connect(m_resume, &QAbstractButton::clicked, this, [this] {
        if (m_view->actions().onStartTranscription) m_view->actions().onStartTranscription();
    });
    connect(m_compact, &QAbstractButton::clicked, this, [this] {
        if (m_view->actions().onSetCompact) m_view->actions().onSetCompact(true);
    });
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_view->actions().onClose) m_view->actions().onClose();
    });
    // Has to come last, because the layout it ends with touches every widget created above.
    refresh();
}

QMenu* OverlayHeaderBar::microphoneMenu() {
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("overlay.header.microphoneLanguageMenu"));
    }
    // The menu object is reused, but clearing deletes the actions it owns, so a pointer to an
    // entry must not be kept across calls.
    m_menu->clear();
    AppSettings* s = m_view->settings();
    OverlayTranscriptionControls* c = m_view->controls();
    // Without settings or controls the caller still gets a menu, only an empty one.
    if (!s || !c) return m_menu;
    // The entries below capture a copy of these actions. A menu that is already open therefore
    // keeps calling what was bound when it was filled.
    const OverlayActions& actions = m_view->actions();
    const QString mic = s->microphoneLanguage();
    const QColor menuGlyph(40, 40, 40);
    auto iconOf = [&](const char* name) {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paintOverlayIcon(p, QRectF(4, 4, 24, 24), QString::fromLatin1(name), menuGlyph);
        return QIcon(pixmap);
    };
    // With "auto" already stored, choosing it again would change nothing, so the first entry asks
    // for a new detection instead.
    if (mic == QLatin1String("auto")) {
        m_menu->addAction(iconOf("waveform.badge.magnifyingglass"), tr("언어 다시 감지"), this, [actions] {
            if (actions.onRedetectMicrophoneLanguage) actions.onRedetectMicrophoneLanguage();
        });
    } else {
        m_menu->addAction(iconOf("waveform.badge.magnifyingglass"), tr("자동 — 첫 발화로 결정"), this, [actions] {
            if (actions.onSetMicrophoneLanguage) actions.onSetMicrophoneLanguage(QStringLiteral("auto"));
        });
    }
    m_menu->addAction(iconOf("equal"), tr("원문 언어와 같음"), this, [actions] {
        if (actions.onSetMicrophoneLanguage) actions.onSetMicrophoneLanguage(QStringLiteral("source"));
    });
    m_menu->addSeparator();
    // The tick compares against the language worked out from the setting, the detection and the
    // source language, not against the stored value alone. If the result is none of the listed
    // codes, no entry is ticked.
    const QString effective = effectiveMicrophoneLanguage(mic, c->detectedMicrophoneLanguage(), s->sourceLanguage());
    for (const OnboardingLanguage& language : OnboardingLanguage::all()) {
        const QString code = language.code;
        QAction* a = m_menu->addAction(language.displayName, this, [actions, code] {
            if (actions.onSetMicrophoneLanguage) actions.onSetMicrophoneLanguage(code);
        });
        // No action group is needed: the codes in the list differ, so at most one matches, and the
        // ticks are set afresh each time the menu is filled.
        a->setCheckable(true);
        a->setChecked(effective == code);
    }
    return m_menu;
}

void OverlayHeaderBar::refresh() {
    AppSettings* s = m_view->settings();
    OverlayTranscriptionControls* c = m_view->controls();
    SubtitleStore* store = m_view->store();
    // With one of the three missing the row keeps the state of the last complete refresh.
    if (!s || !c || !store) return;
    const HeaderVisibility v = headerVisibility(*c, store->phase());
    // The values fill Wanted by position, so their order must follow its fields. Pause and resume
    // test the same value, which means at most one of them is wanted.
    m_wanted = {v.speakerMode,
                v.microphoneMenu,
                v.recordToggle,
                v.pauseControl == PauseControl::pause,
                v.pauseControl == PauseControl::resume,
                v.compact};

    // The dereference relies on headerVisibility asking for the speaker mode only when one is
    // active. The text has to be set before layOutControls measures the label.
    if (v.speakerMode) static_cast<IconTextLabel*>(m_speakerLabel)->setText(title(*c->activeSpeakerMode()));

    // Kept in a member because both the painter below and the width calculation in layOutControls
    // use it.
    m_micLabel = microphoneMenuLabel(s->microphoneLanguage(), c->detectedMicrophoneLanguage(), s->sourceLanguage());
    m_micButton->setAccessibleName(m_micLabel);
    m_micButton->setPainter([this](QPainter& p, const OverlayButton& b) {
        paintGlyph(p, QRectF(0, 0, 11, b.height()), QStringLiteral("mic"), white(0.82), 10);
        p.setFont(uiFont(9, QFont::DemiBold));
        p.setPen(white(0.82));
        // The text starts at 13, the same offset layOutControls counts for this button; change
        // both together.
        const QRectF textRect(13, 0, b.width() - 13, b.height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(p.font()).elidedText(m_micLabel, Qt::ElideRight, textRect.width()));
    });

    m_recordToggle->setAccessibleName(c->isRecording() ? tr("기록 중지") : tr("기록 시작"));
    m_recordToggle->setToolTip(c->isRecording() ? tr("기록만 종료") : tr("최근 60초부터 기록 시작"));

    const bool showOriginal = s->showOriginalText();
    // The text is centred, so the 14 extra pixels leave 7 on each side: a text 22 wide gives a
    // chip of 36.
    m_originalChip->setFixedButtonSize(QSize(qRound(QFontMetricsF(uiFont(11, QFont::DemiBold)).horizontalAdvance(tr("원문")) + 14), 20));
    // The flag is captured by value, so the chip shows the state at this refresh. A click only
    // changes the setting, and the look follows with the next refresh.
    m_originalChip->setPainter([showOriginal, text = tr("원문")](QPainter& p, const OverlayButton& b) {
        if (showOriginal) {
            QPainterPath path;
            path.addRoundedRect(QRectF(b.rect()), 5, 5);
            p.fillPath(path, white(0.22));
        }
        p.setFont(uiFont(11, QFont::DemiBold));
        p.setPen(white(0.9));
        p.drawText(QRectF(b.rect()), Qt::AlignCenter, text);
    });

    m_close->setToolTip(closeHelpText(isSessionActive(c->canPauseTranscription(), store->phase()), s->overlayHotKey().displayString()));
    layOutControls();
    update();
}

void OverlayHeaderBar::resizeEvent(QResizeEvent*) { layOutControls(); }

// Works in three passes: drop controls until the shortest widths fit, share out the spare width,
// then place what is left from left to right. The row is rebuilt from m_wanted on every call, so a
// control dropped at a narrow width comes back once there is room.
void OverlayHeaderBar::layOutControls() {
    constexpr int margin = 10;
    constexpr int spacing = 6;
    // Controls from left to right. `dropOrder` 0 never goes; otherwise the lowest goes first.
    // Texts shorten from `preferred` down to `shortest`; room left over goes first to the
    // microphone language (without its text the menu is a bare microphone beside the capture
    // toggle), then to the badge: its whole text, or else its dot, state word and time.
    struct Slot {
        QWidget* widget;
        bool wanted;
        int shortest;
        int preferred;
        int dropOrder;
        int shortenTier;  // 0 fixed width
        int width = 0;
    };
    const QFontMetricsF micFont(uiFont(9, QFont::DemiBold));
    const int micText = 13 + 4;
    const int micPreferred = qRound(micText + micFont.horizontalAdvance(m_micLabel));
    // The minimum covers a label narrower than the ellipsis; without it the shortest width could
    // exceed the preferred one and the room still lacking would turn negative.
    const int micShortest = std::min(micPreferred, qRound(micText + micFont.horizontalAdvance(QStringLiteral("…"))));
    // The speaker mode is shown whole or not at all.
    const int speaker = m_speakerLabel->sizeHint().width();
    const int badgePreferred = m_badge->sizeHint().width();
    const int badgeShortest = m_badge->minimumSizeHint().width();
    const int chip = m_originalChip->sizeHint().width();
    const int icon = m_smaller->sizeHint().width();

    // This order is the order on screen. The code below also relies on it: the drag area must stay
    // first and the speaker label second.
    std::vector<Slot> row = {
        {m_dragArea, true, 12, 12, 0, 0},
        {m_speakerLabel, m_wanted.speaker, speaker, speaker, 1, 0},
        {m_micButton, m_wanted.microphone, micShortest, micPreferred, 4, 1},
        {m_recordToggle, m_wanted.record, badgeShortest, badgePreferred, 6, 2},
        {m_originalChip, true, chip, chip, 3, 0},
        {m_smaller, true, icon, icon, 2, 0},
        {m_larger, true, icon, icon, 2, 0},
        {m_pause, m_wanted.pause, icon, icon, 7, 0},
        {m_resume, m_wanted.resume, icon, icon, 7, 0},
        {m_compact, m_wanted.compact, icon, icon, 5, 0},
        {m_micSpace, true, m_micSpace->width(), m_micSpace->width(), 0, 0},
        {m_close, true, icon, icon, 0, 0},
    };
    const int available = width() - 2 * margin;
    auto shortestTotal = [&] {
        int total = 0, count = 0;
        for (const Slot& slot : row) {
            if (!slot.wanted) continue;
            total += slot.shortest;
            ++count;
        }
        // One gap fewer than there are controls: three controls of 20 need 60 + 2 * 6 = 72.
        return total + std::max(0, count - 1) * spacing;
    };
    // The speaker mode, information without an action, shows only when the texts after it are
    // whole and room is left for it.
    Slot& speakerSlot = row[1];
    // The speaker label is taken out before anything is measured, so it never pushes out another
    // control. That is why the loop below starts at order 2.
    const bool speakerWanted = speakerSlot.wanted;
    speakerSlot.wanted = false;
    // Slots that share an order go together, such as the two font buttons, and dropping stops as
    // soon as the rest fits. Order 0 is never reached, so in a very narrow bar the total can still
    // exceed the available width; spare is then held at 0.
    for (int order = 2; order <= 7 && shortestTotal() > available; ++order)
        for (Slot& slot : row)
            if (slot.dropOrder == order) slot.wanted = false;

    // What is left over goes to the shortened texts, tier by tier; the rest to the drag area.
    int spare = std::max(0, available - shortestTotal());
    for (Slot& slot : row) slot.width = slot.shortest;
    // With 50 spare, a microphone text lacking 30 is filled up and leaves 20. A badge lacking 25
    // then gets nothing and stays at its shortest, and the 20 remain in spare.
    for (int tier = 1; tier <= 2; ++tier) {
        int lacking = 0;
        for (const Slot& slot : row)
            if (slot.wanted && slot.shortenTier == tier) lacking += slot.preferred - slot.shortest;
        // Also guards the division below, as nothing is lacking when the tier's slot is already
        // whole or was dropped.
        if (lacking == 0) continue;
        if (tier == 2 && spare < lacking) continue;  // the badge does not cut its label
        // Capped at what is lacking, so no slot grows beyond its preferred width.
        const int given = std::min(spare, lacking);
        int handedOut = 0;
        for (Slot& slot : row) {
            if (!slot.wanted || slot.shortenTier != tier) continue;
            // The share is proportional to what each slot lacks and rounds down, so the shares
            // never add up to more than was given. The product is formed in 64 bits to keep it
            // from overflowing.
            const int share = int(qint64(given) * (slot.preferred - slot.shortest) / lacking);
            slot.width += share;
            handedOut += share;
        }
        // Subtracts what was really handed out, so pixels lost to rounding stay in spare.
        spare -= handedOut;
    }
    // Bringing the label back costs its own width and one more gap. With a label of 70, 76 spare
    // pixels are enough and 75 are not.
    if (speakerWanted && spare >= speakerSlot.preferred + spacing) {
        speakerSlot.wanted = true;
        spare -= speakerSlot.preferred + spacing;
    }
    // The drag area takes whatever remains, which pushes the other controls against the right
    // margin and widens the handle.
    row.front().width += spare;

    int x = margin;
    for (Slot& slot : row) {
        // Set for every slot before the skip, so dropped controls disappear and returning ones
        // show again.
        slot.widget->setVisible(slot.wanted);
        if (!slot.wanted) continue;
        if (auto* button = qobject_cast<OverlayButton*>(slot.widget))
            button->setFixedButtonSize(QSize(slot.width, button->sizeHint().height()));
        // The drag area fills the bar's height so that it can be grabbed anywhere; the others are
        // centred, a height of 20 starting at y = 5.
        const int h = slot.widget == m_dragArea ? barHeight : slot.widget == m_speakerLabel ? 20 : slot.widget->height();
        slot.widget->setGeometry(x, (barHeight - h) / 2, slot.width, h);
        x += slot.width + spacing;
    }
    // Done after the loop, when the toggle has its final size.
    m_badge->setGeometry(m_recordToggle->rect());
}

void OverlayHeaderBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath path;
    // Only the two top corners are curved, each over 12 pixels with the corner itself as control
    // point; the bottom edge stays straight across the full width.
    path.moveTo(r.left(), r.bottom() + 1);
    path.lineTo(r.left(), r.top() + 12);
    path.quadTo(r.topLeft(), QPointF(r.left() + 12, r.top()));
    path.lineTo(r.right() + 1 - 12, r.top());
    path.quadTo(QPointF(r.right() + 1, r.top()), QPointF(r.right() + 1, r.top() + 12));
    path.lineTo(r.right() + 1, r.bottom() + 1);
    path.closeSubpath();
    p.fillPath(path, QColor(0, 0, 0, qRound(0.5 * 255)));
}

}  // namespace velunt

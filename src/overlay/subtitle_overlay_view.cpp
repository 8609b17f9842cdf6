#include "overlay/subtitle_overlay_view.h"

#include "audio/overlay_level_meter.h"
#include "overlay/overlay_header_bar.h"
#include "overlay/overlay_icon.h"
#include "overlay/overlay_mini_waveform.h"
#include "overlay/overlay_motion.h"
#include "overlay/overlay_panel.h"
#include "overlay/overlay_phase_views.h"
#include "overlay/overlay_resize_grip.h"
#include "overlay/overlay_transcription_controls.h"
#include "overlay/overlay_view_logic.h"
#include "overlay/overlay_widgets.h"
#include "overlay/start_choice_panel.h"
#include "overlay/subtitle_list_view.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <optional>

namespace velunt {

using namespace OverlayViewLogic;

namespace OverlayColors {
#define VELUNT_OVERLAY_COLOR(name, r, g, b, a)      \
    const QColor& name() {                          \
        static const QColor c = QColor::fromRgbF(r / 255.0f, g / 255.0f, b / 255.0f, a); \
        return c;                                   \
    }
VELUNT_OVERLAY_COLOR(overlayChoiceBackground, 18, 21, 26, 0.97f)
VELUNT_OVERLAY_COLOR(overlayTextPrimary, 244, 245, 247, 1.0f)
VELUNT_OVERLAY_COLOR(overlayTextSecondary, 166, 171, 181, 1.0f)
VELUNT_OVERLAY_COLOR(overlayTextTertiary, 138, 144, 156, 1.0f)
VELUNT_OVERLAY_COLOR(overlayAccent, 92, 145, 255, 1.0f)
VELUNT_OVERLAY_COLOR(overlayCardFill, 25, 28, 34, 1.0f)
VELUNT_OVERLAY_COLOR(overlayCardBorder, 48, 52, 60, 1.0f)
#undef VELUNT_OVERLAY_COLOR
}  // namespace OverlayColors

namespace {
QColor white(double a) { return QColor(255, 255, 255, qRound(a * 255)); }
QColor black(double a) { return QColor(0, 0, 0, qRound(a * 255)); }

QPainterPath rounded(const QRectF& r, double radius) {
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

}  // namespace

// The compact bar's recording dot: red while recording, brighter white while the recording
// session is paused, faint white otherwise; read out as "기록 중", "일시정지됨" or "저장 안 함".
class RecordingDot : public QWidget {
public:
    explicit RecordingDot(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedSize(6, 6);
        setObjectName(QStringLiteral("overlay.compact.recordingDot"));
    }
    void setRecording(bool recording, bool paused) {
        m_recording = recording;
        m_paused = recording && paused;
        setAccessibleName(m_paused    ? SubtitleOverlayView::tr("일시정지됨")
                          : recording ? SubtitleOverlayView::tr("기록 중")
                                      : SubtitleOverlayView::tr("저장 안 함"));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_paused ? white(0.7) : m_recording ? QColor(255, 59, 48) : white(0.4));
        p.drawEllipse(QRectF(rect()));
    }

private:
    bool m_recording = false;
    bool m_paused = false;
};

// The compact bar: recording dot and level display on a dark rounded bar; hovering shows the
// enlarge and close buttons at its ends.
class CompactBarView : public QWidget {
public:
    explicit CompactBarView(SubtitleOverlayView* view) : QWidget(view), m_view(view) {
        setAttribute(Qt::WA_Hover);
        m_dot = new RecordingDot(this);
        m_dot->setRecording(false, false);
        const OverlayMiniWaveformStyle style =
            view->settings() ? view->settings()->overlayMiniWaveformStyle() : OverlayMiniWaveformStyle::clockTicks;
        m_wave = new OverlayMiniWaveformView(style, view->levelSource(), view->clock(), this);
        m_enlarge = new CompactOverlayButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), false, this);
        m_enlarge->setObjectName(QStringLiteral("overlay.compact.enlarge"));
        m_enlarge->setToolTip(SubtitleOverlayView::tr("크게 보기"));
        m_enlarge->setAccessibleName(SubtitleOverlayView::tr("크게 보기"));
        m_close = new CompactOverlayButton(QStringLiteral("xmark"), true, this);
        m_close->setObjectName(QStringLiteral("overlay.compact.close"));
        QObject::connect(m_enlarge, &QAbstractButton::clicked, this, [this] {
            if (m_view->actions().onSetCompact) m_view->actions().onSetCompact(false);
        });
        QObject::connect(m_close, &QAbstractButton::clicked, this, [this] {
            if (m_view->actions().onClose) m_view->actions().onClose();
        });
        // Hovering dims the level display and fades the two buttons in, and back, over 0.14 s.
        m_waveDim = std::make_unique<OverlayMotion>(view->clock(), OverlayMotionTimes::compactHover, 1.0,
                                                    [this](double opacity) { m_wave->setDrawOpacity(opacity); });
        m_enlargeFade = std::make_unique<OverlayFade>(m_enlarge, view->clock(), OverlayMotionTimes::compactHover);
        m_closeFade = std::make_unique<OverlayFade>(m_close, view->clock(), OverlayMotionTimes::compactHover);
    }

    OverlayMiniWaveformView* wave() const { return m_wave; }
    CompactOverlayButton* closeButton() const { return m_close; }

    // `animated`: the bar was already on screen and motion is not reduced.
    void refresh(bool animated) {
        AppSettings* s = m_view->settings();
        OverlayTranscriptionControls* c = m_view->controls();
        if (!s || !c) return;
        m_wave->setStyle(s->overlayMiniWaveformStyle());
        m_dot->setRecording(c->isRecording(), m_view->store()->phase().kind == PipelinePhase::Kind::paused);
        const bool hovering = m_view->isHovering();
        m_waveDim->setTarget(hovering ? 0.22 : 1.0, animated);
        m_enlargeFade->setShown(hovering, animated);
        m_closeFade->setShown(hovering, animated);
        const QString help = closeHelpText(isSessionActive(c->canPauseTranscription(), m_view->store()->phase()),
                                           s->overlayHotKey().displayString());
        m_close->setToolTip(help);
        m_close->setAccessibleName(help);
        layoutChildren();
        update();
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutChildren(); }
    void enterEvent(QEnterEvent*) override { m_view->setHovering(true); }
    void leaveEvent(QEvent*) override { m_view->setHovering(false); }
    void mousePressEvent(QMouseEvent* e) override {
        if (auto* panel = qobject_cast<OverlayPanel*>(window()); panel && e->button() == Qt::LeftButton)
            panel->beginDrag(e->globalPosition());
        e->accept();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(rect());
        const double opacity = m_view->settings() ? m_view->settings()->overlayOpacity() : 0.92;
        p.fillPath(rounded(r, 9), black(opacity));
        p.setPen(QPen(white(0.09), 0.5));
        p.drawPath(rounded(r.adjusted(0.25, 0.25, -0.25, -0.25), 9));
    }

private:
    void layoutChildren() {
        const QSize w = m_wave->size();
        const int total = 6 + 8 + w.width();
        const int x = (width() - total) / 2;
        m_dot->move(x, (height() - m_dot->height()) / 2);
        m_wave->move(x + 14, (height() - w.height()) / 2);
        m_enlarge->move(5, (height() - m_enlarge->height()) / 2);
        m_close->move(width() - 5 - m_close->width(), (height() - m_close->height()) / 2);
    }

    SubtitleOverlayView* m_view;
    OverlayMiniWaveformView* m_wave;
    CompactOverlayButton* m_enlarge;
    CompactOverlayButton* m_close;
    std::unique_ptr<OverlayMotion> m_waveDim;
    std::unique_ptr<OverlayFade> m_enlargeFade;
    std::unique_ptr<OverlayFade> m_closeFade;
    RecordingDot* m_dot;
};

// The card: the list or a phase view on a dark rounded background, with the header, badge,
// microphone toggle, message slot and grip laid over it.
class OverlayCardView : public QWidget {
public:
    explicit OverlayCardView(SubtitleOverlayView* view) : QWidget(view), m_view(view) {
        setAttribute(Qt::WA_Hover);
        m_list = new SubtitleListView(view->store(), view->settings(), &view->follow(), view->clock(), this);
        m_status = new StatusLineView(view->clock(), this);
        m_status->setObjectName(QStringLiteral("overlay.status"));
        m_status->setObjectName(QStringLiteral("overlay.status"));
        m_blocked = new BlockedView(this);
        m_blocked->setObjectName(QStringLiteral("overlay.blocked"));
        m_start = new StartChoicePanel(view, this);
        m_header = new OverlayHeaderBar(view, this);
        m_badge = new RecordingBadge(view->controls(), view->clock(), this);
        m_badge->followPausesOf(view->store());
        m_badge->setObjectName(QStringLiteral("overlay.recordingBadge"));
        QObject::connect(m_badge, &RecordingBadge::naturalWidthChanged, this, [this] { sizeBadge(); });
        m_mic = new OverlayButton(QSize(28, 24), {}, this);
        m_mic->setObjectName(QStringLiteral("overlay.microphoneCapture"));
        m_mic->setAccessibleName(SubtitleOverlayView::tr("내 마이크 수음"));
        QObject::connect(m_mic, &QAbstractButton::clicked, this, [this] {
            if (AppSettings* s = m_view->settings()) s->setCaptureMicrophoneAudio(!s->captureMicrophoneAudio());
        });
        m_message = new MessageView(view->clock(), this);
        m_message->setObjectName(QStringLiteral("overlay.message"));
        m_jump = new OverlayButton(QSize(70, 24), {}, this);
        m_jump->setObjectName(QStringLiteral("overlay.jumpToLatest"));
        const QString latest = SubtitleOverlayView::tr("최신");
        m_jump->setFixedButtonSize(QSize(qRound(10 + 11 + 4 + QFontMetricsF(uiFont(11, QFont::DemiBold)).horizontalAdvance(latest) + 10 + 1), 24));
        m_jump->setPainter([latest](QPainter& p, const OverlayButton& b) {
            const QRectF r = QRectF(b.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            p.fillPath(rounded(r, r.height() / 2), black(0.85));
            p.setPen(QPen(white(0.25), 1));
            p.drawPath(rounded(r, r.height() / 2));
            paintGlyph(p, QRectF(10, 0, 11, b.height()), QStringLiteral("arrow.down"), Qt::white, 11);
            p.setFont(uiFont(11, QFont::DemiBold));
            p.setPen(Qt::white);
            p.drawText(QRectF(25, 0, b.width() - 25, b.height()), Qt::AlignVCenter | Qt::AlignLeft, latest);
        });
        QObject::connect(m_jump, &QAbstractButton::clicked, this, [this] { m_list->jumpToLatest(); });
        QObject::connect(m_list, &SubtitleListView::atBottomChanged, this, [this] { m_view->refresh(); });
        m_grip = new OverlayResizeGrip(this);
        // Hover changes fade over 0.15 s; recording and message changes over 0.18 s. The message
        // also slides: it rises from below the bottom edge as it fades in and sinks back out.
        const auto& clock = view->clock();
        m_headerFade = std::make_unique<OverlayFade>(m_header, clock, OverlayMotionTimes::cardHover);
        m_badgeFade = std::make_unique<OverlayFade>(m_badge, clock, OverlayMotionTimes::cardHover);
        m_messageFade = std::make_unique<OverlayFade>(m_message, clock, OverlayMotionTimes::cardState,
                                                      [this](double) { placeMessageAndList(); });
        m_jumpFade = std::make_unique<OverlayFade>(m_jump, clock, OverlayMotionTimes::cardHover);
        m_gripFade = std::make_unique<OverlayFade>(m_grip, clock, OverlayMotionTimes::cardHover);
    }

    SubtitleListView* list() const { return m_list; }
    OverlayHeaderBar* header() const { return m_header; }
    StartChoicePanel* startPanel() const { return m_start; }
    BlockedView* blockedView() const { return m_blocked; }
    // The card's height that holds, at `width`, the message below the header strip, and with
    // captions the newest row whole above it; 0 without a message.
    int messageRequiredHeight(int width) const {
        if (!m_shownMessage) return 0;
        const int capsule = MessageView::requiredHeight(*m_shownMessage, width - 2 * 12) + 10;
        if (!m_hasRows) return OverlayHeaderBar::barHeight + capsule;
        return OverlayHeaderBar::barHeight + m_list->newestRowRoom() + 8 + capsule;
    }

    // `wasShown`: the card was already on screen; `animated`: so, and motion is not reduced.
    void refresh(bool wasShown, bool animated) {
        SubtitleStore* store = m_view->store();
        AppSettings* s = m_view->settings();
        OverlayTranscriptionControls* c = m_view->controls();
        if (!store || !s || !c) return;
        const bool hasRows = !store->recent().isEmpty();
        m_hasRows = hasRows;
        const PipelinePhase& phase = store->phase();
        using K = PipelinePhase::Kind;
        // The list appears when rows come, and again when the card comes back (from the compact
        // bar): either way it starts over at the bottom, following.
        const bool listWasShown = wasShown && m_list->isVisibleTo(this);
        m_list->setVisible(hasRows);
        if (hasRows && !listWasShown) m_list->appeared();
        m_start->setVisible(!hasRows && phase.kind == K::choosingMode);
        m_blocked->setVisible(!hasRows && phase.kind == K::blocked);
        m_status->setVisible(!hasRows && (phase.kind == K::preparing || phase.kind == K::listening || phase.kind == K::paused));
        // Lost sound is said instead of waiting for it, with the spinner of a reconnect.
        const auto soundIssue = c->soundIssue();
        if (soundIssue && (phase.kind == K::preparing || phase.kind == K::listening)) {
            m_status->set(QString(), *soundIssue, true);
        } else if (phase.kind == K::preparing) {
            // While a session starts, the mode it was started in: the start buttons are gone by now.
            const bool session = c->canPauseTranscription();
            m_status->set(QString(), SubtitleOverlayView::tr("음성 인식 준비 중… 잠시만 기다려 주세요"), true,
                          !session ? QString() : c->sessionRecords() ? QStringLiteral("record.circle") : QStringLiteral("captions.bubble"),
                          !session ? QString() : c->sessionRecords() ? SubtitleOverlayView::tr("기록하며 시작") : SubtitleOverlayView::tr("자막만 보기"));
        }
        else if (phase.kind == K::listening)
            m_status->set(QStringLiteral("waveform"), SubtitleOverlayView::tr("듣는 중 — 소리가 들리면 자막이 표시됩니다"), false);
        else if (phase.kind == K::paused)
            m_status->set(QStringLiteral("pause.fill"), SubtitleOverlayView::tr("전사가 일시정지되었습니다"), false);
        if (phase.kind == K::blocked) m_blocked->set(phase.title, phase.message);
        if (m_start->isVisibleTo(this)) m_start->refresh();

        const bool hovering = m_view->isHovering();
        m_headerFade->setShown(hovering, animated);
        m_header->refresh();
        const bool recordingChanged = c->isRecording() != m_wasRecording;
        m_wasRecording = c->isRecording();
        m_badgeFade->setDuration(recordingChanged ? OverlayMotionTimes::cardState : OverlayMotionTimes::cardHover);
        m_badgeFade->setShown(c->isRecording() && !hovering, animated);
        sizeBadge();

        const bool capture = s->captureMicrophoneAudio();
        m_mic->setToolTip(capture ? SubtitleOverlayView::tr("Velunt에서 내 마이크 수음 끄기")
                                  : SubtitleOverlayView::tr("Velunt에서 내 마이크 수음 켜기"));
        m_mic->setAccessibleDescription(capture ? SubtitleOverlayView::tr("수음 켜짐") : SubtitleOverlayView::tr("수음 꺼짐"));
        m_mic->setPainter([capture](QPainter& p, const OverlayButton& b) {
            p.fillPath(rounded(QRectF(b.rect()), 5), black(0.5));
            paintGlyph(p, QRectF(b.rect()), capture ? QStringLiteral("mic.fill") : QStringLiteral("mic.slash.fill"),
                       capture ? QColor(Qt::white) : QColor(255, 149, 0), 12);
        });

        // Beneath the captions, what stays said while they are on screen: the session's end (what
        // the refusal says without captions), else lost sound being reconnected, with the spinner
        // of a reconnect as on the status line.
        std::optional<QString> line;
        auto lineIndicator = MessageView::Indicator::spinner;
        if (hasRows && phase.kind == K::blocked) {
            line = phase.title + QStringLiteral(": ") + phase.message;
            lineIndicator = MessageView::Indicator::lock;
        } else if (hasRows && soundIssue) {
            line = soundIssue;
        }
        // A passing message takes the capsule while it lasts; one that only repeats the line (the
        // end, told as it came) is the line. Either has a strip of its own below the list (see
        // messageRoom): it covers no caption, and the jump button stays above it.
        auto passing = c->transientMessage();
        if (passing && passing == line) passing.reset();
        const auto message = passing ? passing : line;
        m_shownMessage = message;
        const bool passingChanged = passing != m_lastPassing;
        m_lastPassing = passing;
        // A message that leaves keeps its text while it slides out.
        if (message) m_message->setText(*message, passing ? MessageView::Indicator::checkMark : lineIndicator);
        m_messageFade->setShown(message.has_value(), animated);
        m_jumpFade->setDuration(passingChanged ? OverlayMotionTimes::cardState : OverlayMotionTimes::cardHover);
        m_jumpFade->setShown(!passing && !m_view->follow().isAtBottom && hasRows, animated);
        m_gripFade->setShown(hovering, animated);
        layoutChildren();
        update();
    }

    bool showsBlockedMessage() const {
        SubtitleStore* store = m_view->store();
        return store && store->recent().isEmpty() && store->phase().kind == PipelinePhase::Kind::blocked;
    }

    bool showsChoiceBackground() const {
        SubtitleStore* store = m_view->store();
        return store && store->recent().isEmpty() && store->phase().kind == PipelinePhase::Kind::choosingMode;
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        setMask(QRegion(rounded(QRectF(rect()), 12).toFillPolygon().toPolygon()));
        layoutChildren();
    }
    void enterEvent(QEnterEvent*) override { m_view->setHovering(true); }
    void leaveEvent(QEvent*) override { m_view->setHovering(false); }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double opacity = m_view->settings() ? m_view->settings()->overlayOpacity() : 0.92;
        p.fillPath(rounded(QRectF(rect()), 12), showsChoiceBackground() ? OverlayColors::overlayChoiceBackground() : black(opacity));
    }

    // The strip below the list that the message takes over captions: the capsule, 10 below it and
    // 8 above, as far as the capsule has risen into the card, so that the list gives way as it
    // rises and takes the room back as it sinks. 0 without a message or without captions (over a
    // phase view the capsule is laid over it).
    int messageRoom() const {
        if (!m_hasRows || !m_message->isVisibleTo(this)) return 0;
        const double shown = std::clamp(m_messageFade ? m_messageFade->opacity() : 1.0, 0.0, 1.0);
        return static_cast<int>(std::ceil(shown * (m_message->height() + 10 + 8)));
    }

    // The message's resting top edge, 10 above the bottom edge.
    int messageRestY() const { return height() - 10 - m_message->height(); }
    double messageOpacity() const { return m_messageFade->opacity(); }

private:
    // The message at rest 10 above the bottom edge; while it fades it sits lower by the part not
    // yet shown of the way from just below the bottom edge. The list ends above the room it takes
    // (its top edge is never above the list's bottom), and the jump button sits 10 above the
    // list's bottom.
    void placeMessageAndList() {
        const QRect r = rect();
        const double hidden = 1.0 - std::clamp(m_messageFade ? m_messageFade->opacity() : 1.0, 0.0, 1.0);
        const int travel = 10 + m_message->height();
        m_message->move((r.width() - m_message->width()) / 2, messageRestY() + qRound(hidden * travel));
        // Captions stay below the strip of the header bar, badge and microphone toggle: however
        // long a caption is, it never runs under them.
        const int listBottom = std::max(OverlayHeaderBar::barHeight, r.height() - messageRoom());
        const QRect list(0, OverlayHeaderBar::barHeight, r.width(), listBottom - OverlayHeaderBar::barHeight);
        if (static_cast<QWidget*>(m_list)->geometry() != list) m_list->setGeometry(list);
        m_jump->move((r.width() - m_jump->width()) / 2, listBottom - 10 - m_jump->height());
    }

    // The badge's whole text, or its state word and time where the whole text would run under
    // the microphone toggle.
    void sizeBadge() {
        const int room = width() - 38 - m_mic->width() - 6 - 12;
        m_badge->resize(m_badge->sizeWithin(room));
    }

    void layoutChildren() {
        const QRect r = rect();
        for (QWidget* w : {static_cast<QWidget*>(m_status), static_cast<QWidget*>(m_blocked), static_cast<QWidget*>(m_start)})
            w->setGeometry(r);
        // The message wraps within the card, 12 in from its sides, and stays below the header strip.
        m_message->setAvailableSize(QSize(r.width() - 2 * 12, r.height() - 10 - OverlayHeaderBar::barHeight));
        placeMessageAndList();
        m_header->setGeometry(0, 0, r.width(), OverlayHeaderBar::barHeight);
        m_badge->move(12, 12);
        sizeBadge();
        m_mic->move(r.width() - 38 - m_mic->width(), (30 - m_mic->height()) / 2);
        m_grip->move(r.width() - 3 - m_grip->width(), r.height() - 3 - m_grip->height());
        m_header->raise();
        m_badge->raise();
        m_mic->raise();
        m_message->raise();
        m_jump->raise();
        m_grip->raise();
    }

    SubtitleOverlayView* m_view;
    SubtitleListView* m_list;
    StatusLineView* m_status;
    BlockedView* m_blocked;
    StartChoicePanel* m_start;
    OverlayHeaderBar* m_header;
    RecordingBadge* m_badge;
    OverlayButton* m_mic;
    MessageView* m_message;
    OverlayButton* m_jump;
    OverlayResizeGrip* m_grip;
    std::unique_ptr<OverlayFade> m_headerFade;
    std::unique_ptr<OverlayFade> m_badgeFade;
    std::unique_ptr<OverlayFade> m_messageFade;
    std::unique_ptr<OverlayFade> m_jumpFade;
    std::unique_ptr<OverlayFade> m_gripFade;
    bool m_wasRecording = false;
    bool m_hasRows = false;
    // What the capsule says (a passing message, else the line), while it is shown.
    std::optional<QString> m_shownMessage;
    std::optional<QString> m_lastPassing;
};

int SubtitleOverlayView::compactBarWidth(OverlayMiniWaveformStyle style) {
    switch (style) {
        case OverlayMiniWaveformStyle::clockTicks: return 68;
        case OverlayMiniWaveformStyle::levelMeter: return 130;
        case OverlayMiniWaveformStyle::dotMatrix: return 130;
        case OverlayMiniWaveformStyle::tickTape: return 138;
        case OverlayMiniWaveformStyle::channelSplit: return 134;
    }
    return 68;
}

SubtitleOverlayView::SubtitleOverlayView(SubtitleStore* store, AppSettings* settings, OverlayTranscriptionControls* controls,
                                         OverlayLevelSource* levelSource, OverlayActions actions, std::shared_ptr<Clock> clock,
                                         QWidget* parent)
    : QWidget(parent),
      m_store(store),
      m_settings(settings),
      m_controls(controls),
      m_levelSource(levelSource),
      m_actions(std::move(actions)),
      m_clock(clock ? std::move(clock) : Clock::system()),
      m_lastStyle(settings ? settings->overlayMiniWaveformStyle() : OverlayMiniWaveformStyle::clockTicks) {
    m_bar = new CompactBarView(this);
    m_card = new OverlayCardView(this);
    auto refreshLater = [this] { refresh(); };
    if (store) {
        // Of the rows, the view itself shows only whether there are any; the list follows their
        // content on its own.
        connect(store, &SubtitleStore::recentChanged, this, [this] {
            if (m_store && !m_store->recent().isEmpty() != m_hadRows) refresh();
        });
        connect(store, &SubtitleStore::phaseChanged, this, refreshLater);
    }
    if (controls) connect(controls, &OverlayTranscriptionControls::changed, this, refreshLater);
    if (settings) {
        for (auto signal : {&AppSettings::overlayOpacityChanged, &AppSettings::captureMicrophoneAudioChanged,
                            &AppSettings::overlayHotKeyChanged, &AppSettings::microphoneLanguageChanged,
                            &AppSettings::sourceLanguageChanged, &AppSettings::targetLanguageChanged,
                            &AppSettings::saveMeetingAudioChanged, &AppSettings::showOriginalTextChanged,
                            &AppSettings::overlayFontSizeChanged})
            connect(settings, signal, this, refreshLater);
        connect(settings, &AppSettings::overlayMiniWaveformStyleChanged, this, [this] {
            const OverlayMiniWaveformStyle style = m_settings->overlayMiniWaveformStyle();
            const bool changed = style != m_lastStyle;
            m_lastStyle = style;
            if (changed && m_controls && m_controls->isCompact() && m_actions.onSetCompact) m_actions.onSetCompact(true);
            refresh();
        });
    }
    refresh();
}

SubtitleOverlayView::~SubtitleOverlayView() = default;

SubtitleOverlayView::Content SubtitleOverlayView::content() const {
    if (!m_store || !m_controls) return Content::nothing;
    if (m_store->recent().isEmpty() && m_store->phase().kind == PipelinePhase::Kind::idle) return Content::nothing;
    return m_controls->isCompact() ? Content::compactBar : Content::card;
}

void SubtitleOverlayView::setHovering(bool hovering) {
    if (hovering == m_isHovering) return;
    m_isHovering = hovering;
    refresh();
}

void SubtitleOverlayView::setReduceMotion(bool reduce) {
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    m_bar->wave()->setReduceMotion(reduce);
    refresh();  // anything in flight lands at once
}

void SubtitleOverlayView::refresh() {
    m_hadRows = m_store && !m_store->recent().isEmpty();
    const Content shown = content();
    // Only what was already on screen moves; what just appeared starts in its final state.
    const bool barWasShown = m_bar->isVisible();
    const bool cardWasShown = m_card->isVisible();
    m_bar->setVisible(shown == Content::compactBar);
    m_card->setVisible(shown == Content::card);
    if (shown == Content::compactBar) m_bar->refresh(barWasShown && !m_reduceMotion);
    if (shown == Content::card) m_card->refresh(cardWasShown, cardWasShown && !m_reduceMotion);
    if (auto* panel = qobject_cast<OverlayPanel*>(window())) panel->setContentShown(shown != Content::nothing);
    resizeEvent(nullptr);
}

int SubtitleOverlayView::requiredHeight() const {
    if (content() != Content::card) return 0;
    // The card sits 8 in from every edge.
    const int cardWidth = std::max(0, width() - 16);
    if (m_card->showsChoiceBackground()) return m_card->startPanel()->requiredHeight(cardWidth) + 16;
    int needed = 0;
    if (m_card->showsBlockedMessage()) needed = m_card->blockedView()->requiredHeight(cardWidth) + 16;
    // A message takes room of its own beneath the captions, and the newest row stays whole above
    // it; one too long for the card, rare as it is, is shown whole while it lasts.
    if (const int message = m_card->messageRequiredHeight(cardWidth)) needed = std::max(needed, message + 16);
    return needed;
}

void SubtitleOverlayView::resizeEvent(QResizeEvent*) {
    layOutChildren();
    // The start choice needs its full height: the panel grows while it shows.
    if (auto* panel = qobject_cast<OverlayPanel*>(window()); panel && panel->contentView() == this) {
        const QSize before = size();
        panel->setRequiredContentHeight(requiredHeight());
        // Growing the panel resizes this view from inside its own resize event; while the view is
        // still being shown, Qt keeps that nested resize pending and never delivers it, so lay out
        // again at the size the view has now.
        if (size() != before) layOutChildren();
    }
}

void SubtitleOverlayView::layOutChildren() {
    const QRect r = rect();
    if (m_settings) {
        const int w = compactBarWidth(m_settings->overlayMiniWaveformStyle());
        m_bar->setGeometry(r.x() + (r.width() - w) / 2, r.y() + (r.height() - 34) / 2, w, 34);
    }
    m_card->setGeometry(r.adjusted(8, 8, -8, -8));
}

}  // namespace velunt

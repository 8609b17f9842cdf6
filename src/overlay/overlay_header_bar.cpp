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
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace velunt {

using namespace OverlayViewLogic;

namespace {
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
        if (auto* panel = qobject_cast<OverlayPanel*>(window()); panel && e->button() == Qt::LeftButton)
            panel->beginDrag(e->globalPosition());
        e->accept();
    }
};

// A glyph followed by a text, painted.
class IconTextLabel : public QWidget {
public:
    IconTextLabel(QString icon, double size, QColor color, QWidget* parent) : QWidget(parent), m_icon(std::move(icon)), m_size(size), m_color(color) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The first thing to give way when the header runs out of room (its text is then elided).
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMinimumWidth(qRound(m_size + 4));
    }
    void setText(const QString& text) {
        m_text = text;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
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
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);

    m_dragArea = new DragArea(this);
    m_dragArea->setMinimumWidth(12);
    m_dragArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_dragArea->setObjectName(QStringLiteral("overlay.header.drag"));
    row->addWidget(m_dragArea, 1);

    m_speakerLabel = new IconTextLabel(QStringLiteral("person.2.wave.2"), 9, white(0.72), this);
    row->addWidget(m_speakerLabel);

    m_micButton = new OverlayButton(QSize(60, 20), {}, this);
    m_micButton->setObjectName(QStringLiteral("overlay.header.microphoneLanguage"));
    m_micButton->setToolTip(tr("내 마이크 언어 변경"));
    row->addWidget(m_micButton);
    connect(m_micButton, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = microphoneMenu();
        menu->popup(m_micButton->mapToGlobal(QPoint(0, m_micButton->height())));
    });

    m_recordToggle = new OverlayButton(QSize(80, 20), {}, this);
    m_recordToggle->setObjectName(QStringLiteral("overlay.header.record"));
    m_badge = new RecordingBadge(view->controls(), view->clock(), m_recordToggle);
    row->addWidget(m_recordToggle);
    connect(m_recordToggle, &QAbstractButton::clicked, this, [this] {
        if (m_view->actions().onToggleRecording) m_view->actions().onToggleRecording();
    });

    m_originalChip = new OverlayButton(QSize(40, 20), {}, this);
    m_originalChip->setObjectName(QStringLiteral("overlay.header.original"));
    m_originalChip->setToolTip(tr("원문 표시/숨김 (번역 전 자막은 원문 유지)"));
    row->addWidget(m_originalChip);
    connect(m_originalChip, &QAbstractButton::clicked, this, [this] {
        if (AppSettings* s = m_view->settings()) s->setShowOriginalText(!s->showOriginalText());
    });

    auto icon = [&](const char* symbol, QColor color, const QString& help, const char* name) {
        auto* b = new OverlayIconButton(QString::fromLatin1(symbol), color, this);
        b->setToolTip(help);
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
        return b;
    };
    m_smaller = icon("textformat.size.smaller", white(0.9), tr("폰트 작게"), "overlay.header.smaller");
    m_larger = icon("textformat.size.larger", white(0.9), tr("폰트 크게"), "overlay.header.larger");
    m_pause = icon("pause.fill", white(0.9), tr("전사 일시정지"), "overlay.header.pause");
    m_resume = icon("play.fill", white(0.9), tr("전사 다시 시작"), "overlay.header.resume");
    m_compact = icon("arrow.down.right.and.arrow.up.left", white(0.9), tr("작게 보기 — 음성 파형만 표시"), "overlay.header.compact");
    auto* micSpace = new QWidget(this);
    micSpace->setFixedSize(28, 24);
    micSpace->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(micSpace);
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
    refresh();
}

QMenu* OverlayHeaderBar::microphoneMenu() {
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("overlay.header.microphoneLanguageMenu"));
    }
    m_menu->clear();
    AppSettings* s = m_view->settings();
    OverlayTranscriptionControls* c = m_view->controls();
    if (!s || !c) return m_menu;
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
    const QString effective = effectiveMicrophoneLanguage(mic, c->detectedMicrophoneLanguage(), s->sourceLanguage());
    for (const OnboardingLanguage& language : OnboardingLanguage::all()) {
        const QString code = language.code;
        QAction* a = m_menu->addAction(language.displayName, this, [actions, code] {
            if (actions.onSetMicrophoneLanguage) actions.onSetMicrophoneLanguage(code);
        });
        a->setCheckable(true);
        a->setChecked(effective == code);
    }
    return m_menu;
}

void OverlayHeaderBar::refresh() {
    AppSettings* s = m_view->settings();
    OverlayTranscriptionControls* c = m_view->controls();
    SubtitleStore* store = m_view->store();
    if (!s || !c || !store) return;
    const HeaderVisibility v = headerVisibility(*c, store->phase());

    m_speakerLabel->setVisible(v.speakerMode);
    if (v.speakerMode) static_cast<IconTextLabel*>(m_speakerLabel)->setText(title(*c->activeSpeakerMode()));

    m_micButton->setVisible(v.microphoneMenu);
    const QString micLabel = microphoneMenuLabel(s->microphoneLanguage(), c->detectedMicrophoneLanguage(), s->sourceLanguage());
    m_micButton->setFixedButtonSize(QSize(qRound(9 + 4 + QFontMetricsF(uiFont(9, QFont::DemiBold)).horizontalAdvance(micLabel) + 4), 20));
    m_micButton->setPainter([micLabel](QPainter& p, const OverlayButton& b) {
        paintGlyph(p, QRectF(0, 0, 11, b.height()), QStringLiteral("mic"), white(0.82), 10);
        p.setFont(uiFont(9, QFont::DemiBold));
        p.setPen(white(0.82));
        p.drawText(QRectF(13, 0, b.width() - 13, b.height()), Qt::AlignVCenter | Qt::AlignLeft, micLabel);
    });

    m_recordToggle->setVisible(v.recordToggle);
    m_badge->adjustSize();
    m_badge->resize(m_badge->sizeHint());
    m_recordToggle->setFixedButtonSize(m_badge->sizeHint());
    m_recordToggle->setAccessibleName(c->isRecording() ? tr("기록 중지") : tr("기록 시작"));
    m_recordToggle->setToolTip(c->isRecording() ? tr("기록만 종료") : tr("최근 60초부터 기록 시작"));

    const bool showOriginal = s->showOriginalText();
    m_originalChip->setFixedButtonSize(QSize(qRound(QFontMetricsF(uiFont(11, QFont::DemiBold)).horizontalAdvance(tr("원문")) + 14), 20));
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

    m_pause->setVisible(v.pauseControl == PauseControl::pause);
    m_resume->setVisible(v.pauseControl == PauseControl::resume);
    m_compact->setVisible(v.compact);
    m_close->setToolTip(closeHelpText(isSessionActive(c->canPauseTranscription(), store->phase()), s->overlayHotKey().displayString()));
    update();
}

void OverlayHeaderBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QPainterPath path;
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

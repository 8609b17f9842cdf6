/*
 * Shows one meeting in a scrolled column: title and metadata chips, the recording player when
 * wanted, the summary and the transcript. The constructor builds the frame once and fills it
 * through four update methods that read a view model; changes of the meeting are gathered into one
 * delayed refresh, which makes a new model and runs the same four. Each update leaves alone what
 * still matches. The transcript is written in timed parts, and while its paragraphs move the
 * reading place is held as a paragraph and a fraction of its height. Without a meeting there is no
 * model, and the frame stays empty.
 */
#include "history_window/meeting_detail_view.h"

#include "history/meeting.h"
#include "history/model_context.h"
#include "history_window/history_window_widgets.h"
#include "history_window/meeting_detail_widgets.h"
#include "history_window/meeting_metadata_flow.h"
#include "history_window/processing_location.h"
#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"
#include "settings/app_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velunt {

using namespace VeluntWorkspaceStyle;

namespace {

// Looks texts up under the pane's context from plain functions and lambdas alike. A text without a
// translation there comes back unchanged, so the Korean source text is then what shows.
QString trd(const char* text) { return QCoreApplication::translate("MeetingDetailView", text); }

constexpr int kContentMaxWidth = 780;
constexpr int kInset = 36;
constexpr int kBottomInset = 72;

// The plain format is set because a QLabel otherwise guesses the format and would read text that
// looks like markup as rich text.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// Digits of even width: the UI font's own are, so nothing to change here.
QFont withTabularDigits(QFont font) { return font; }

// Selectable plain text that wraps at the column, breaking inside a word only when the word is
// longer than the column (stored text is never read as markup).
PlainTextBlock* textBlock(const QString& text, const PlainTextBlock::Style& style, QWidget* parent) {
    auto* block = new PlainTextBlock(parent);
    block->appendParagraph(text, style);
    // Only the first 200 characters become the accessible name, so a long summary does not turn
    // into an equally long name.
    block->setAccessibleName(text.left(200));
    return block;
}

// The summary button: the soft button with the "sparkles" symbol before its title, or, while a
// summary is being made, a small turning progress indicator before "요약 만드는 중". Faded while
// it cannot be pressed.
class SummaryButton : public VeluntSoftButton {
public:
    static constexpr int symbolSize = 13;
    static constexpr int spacing = 7;
    static constexpr auto spinnerFrame = std::chrono::milliseconds(80);
    static constexpr int spinnerSteps = 12;

    // Whether the button is busy is fixed for its lifetime: a change of that state makes
    // `updateSummary` build a new button. The spinner is started here only for a busy one.
    SummaryButton(const QString& text, bool primary, bool busy, std::shared_ptr<Clock> clock, QWidget* parent)
        : VeluntSoftButton(text, primary, parent), m_busy(busy), m_clock(std::move(clock)) {
        setProperty("busy", busy);
        setProperty("symbol", busy ? QString() : QStringLiteral("sparkles"));
        if (m_busy) scheduleSpin();
    }
    // The scheduled callback holds a bare `this`, so it must be cancelled before the button is
    // gone.
    ~SummaryButton() override { m_spin.cancel(); }

    bool isBusy() const { return m_busy; }
    int spinnerStep() const { return m_step; }
    // The base style measures the text alone; the symbol and its gap add 13 + 7 = 20 to the width.
    // Without them the text would be cut, since `paintEvent` draws both.
    QSize sizeHint() const override {
        const QSize text = style().sizeFor(this->text());
        return {text.width() + symbolSize + spacing, text.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A busy button is disabled too, but stays at full strength so that its spinner and text
        // remain readable. Only a button that is disabled for another reason is faded.
        if (!isEnabled() && !m_busy) painter.setOpacity(0.45);
        const VeluntSoftButtonStyle look = style();
        // The style gets an empty text and so draws only the button's body; symbol and text are
        // drawn below as one group.
        look.paint(painter, QRectF(rect()), QString(), isDown());
        const QFont font = uiFont(VeluntSoftButtonStyle::fontSize, QFont::Medium);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
        const double contentWidth = symbolSize + spacing + textWidth;
        // Symbol and text are centred together, but start no nearer to the edge than the padding.
        // At a width of 120 and a text width of 60 the group is 80 wide, which leaves 20 on either
        // side.
        const double x = std::max<double>(VeluntSoftButtonStyle::horizontalPadding, (width() - contentWidth) / 2);
        const QRectF symbol(x, (height() - symbolSize) / 2.0, symbolSize, symbolSize);
        const QColor foreground = look.foreground(isDown());
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_busy) paintSpinner(painter, symbol, foreground);
        else paintDetailIcon(painter, symbol, QStringLiteral("sparkles"), foreground);
        painter.setFont(font);
        painter.setPen(foreground);
        painter.drawText(QRectF(symbol.right() + spacing, 0, width() - symbol.right() - spacing, height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    void paintSpinner(QPainter& painter, const QRectF& box, QColor color) const {
        painter.save();
        painter.translate(box.center());
        const double radius = box.width() / 2;
        for (int i = 0; i < spinnerSteps; ++i) {
            // The leading spoke is the brightest; the ones behind it fade.
            const int age = (m_step - i + spinnerSteps) % spinnerSteps;
            QColor spoke = color;
            // Example for step 2: spoke 2 has age 0 and full alpha, spoke 1 has age 1 and about
            // 0.92, and spoke 3, just ahead of the leading one, has age 11 and would get 0.08,
            // which is raised to 0.15 so that it stays visible.
            spoke.setAlphaF(std::max(0.15, 1.0 - age / double(spinnerSteps)));
            painter.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
            // Angle 0 points up, and since y grows downwards the spokes run clockwise: spoke 3 of
            // 12 has a quarter turn and points right. Raising the step therefore turns the bright
            // spoke clockwise.
            const double angle = i * 2 * std::numbers::pi / spinnerSteps;
            const QPointF direction(std::sin(angle), -std::cos(angle));
            painter.drawLine(direction * radius * 0.45, direction * radius);
        }
        painter.restore();
    }
    // Each firing schedules the next one, so the turning goes on until the handle is cancelled.
    // Without a clock the spinner is drawn but stands still.
    void scheduleSpin() {
        if (!m_clock) return;
        m_spin = m_clock->schedule(spinnerFrame, [this] {
            m_step = (m_step + 1) % spinnerSteps;
            setProperty("spinnerStep", m_step);
            update();
            scheduleSpin();
        });
    }

    bool m_busy;
    std::shared_ptr<Clock> m_clock;
    TimerHandle m_spin;
    int m_step = 0;
};

// The scrolled content: the column keeps its insets and is at most 780 wide, at the leading edge.
class PaneCanvas : public QWidget {
protected:
    void resizeEvent(QResizeEvent* event) override {
        // The right margin takes up the width beyond the column's maximum. At 1000 it is 1000 - 36
        // - 780 = 184, which leaves the column 780; at 600 the difference is negative, the margin
        // stays at 36 and the column gets 528.
        if (QLayout* row = layout()) row->setContentsMargins(kInset, kInset, std::max(kInset, width() - kInset - kContentMaxWidth), kBottomInset);
        QWidget::resizeEvent(event);
    }
};

// A list item: a small mark beside its text, the mark placed against the first baseline.
class MarkedItem : public QWidget {
public:
    enum class Mark { dot, bar };

    // The mark has no widget of its own: the left margin leaves room for it and `paintEvent` draws
    // it there. The callers pass a spacing of 9 with the 4 wide dot and 10 with the 3 wide bar, so
    // the text starts at 13 in both lists.
    MarkedItem(Mark mark, QColor markColor, const QString& text, const PlainTextBlock::Style& style, int spacing,
               QWidget* parent)
        : QWidget(parent), m_mark(mark), m_color(std::move(markColor)), m_ascent(QFontMetricsF(style.font).ascent()) {
        auto* row = new QHBoxLayout(this);
        const int markWidth = mark == Mark::dot ? 4 : 3;
        row->setContentsMargins(markWidth + spacing, 0, 0, 0);
        row->addWidget(textBlock(text, style, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_mark == Mark::dot) {
            // Its bottom edge 1 pt above the baseline.
            p.setPen(Qt::NoPen);
            p.setBrush(m_color);
            // With an ascent of 12 the dot covers 7 to 11, so it sits beside the first line of
            // text also when the item wraps.
            p.drawEllipse(QRectF(0, m_ascent - 1 - 4, 4, 4));
        } else {
            // Its bottom edge 1 pt below the baseline.
            QPainterPath path;
            // With an ascent of 12 the bar covers 1 to 13.
            path.addRoundedRect(QRectF(0, m_ascent + 1 - 12, 3, 12), 1, 1);
            p.fillPath(path, withOpacity(m_color, 0.8));
        }
    }

private:
    Mark m_mark;
    QColor m_color;
    double m_ascent;
};

// Builds one section for each visible kind, in the order `visibleInsightKinds` gives, with a
// heading, the number of items and the items themselves. The caller checks that there is at least
// one kind; otherwise this would be an empty framed panel.
QWidget* insightBoard(const MeetingSummarySections& sections, const QLocale& locale, QWidget* parent) {
    auto* board = new RoundedPanel(withOpacity(workspaceControl(), 0.6), workspaceBorder(), 12, parent);
    board->setObjectName(QStringLiteral("insightBoard"));
    auto* column = new QVBoxLayout(board);
    column->setContentsMargins(16, 2, 16, 2);
    column->setSpacing(0);
    bool first = true;
    for (const MeetingInsightKind kind : visibleInsightKinds(sections)) {
        auto* section = new QWidget(board);
        section->setObjectName(QStringLiteral("insight-") + rawValue(kind));
        auto* sectionColumn = new QVBoxLayout(section);
        sectionColumn->setContentsMargins(0, 14, 0, 14);
        sectionColumn->setSpacing(9);
        auto* heading = new QHBoxLayout();
        heading->setSpacing(6);
        heading->addWidget(textLabel(title(kind), uiFont(11, QFont::DemiBold), color(kind), section));
        const QStringList& list = items(sections, kind);
        heading->addWidget(textLabel(locale.toString(static_cast<qlonglong>(list.size())), withTabularDigits(uiFont(10)),
                                     workspaceTextTertiary(), section));
        heading->addStretch(1);
        sectionColumn->addLayout(heading);
        const PlainTextBlock::Style style{uiFont(12.8), QColor(206, 210, 217), 4, 0};
        for (const QString& item : list)
            sectionColumn->addWidget(new MarkedItem(MarkedItem::Mark::bar, color(kind), item, style, 10, section));
        // The rule separates a section from the one above it, so the first has none: the panel's
        // own border is already there. The section is its parent and owns it.
        if (!first) new TopRule(section);
        first = false;
        column->addWidget(section);
    }
    return board;
}

}  // namespace

MeetingDetailView::MeetingDetailView(ModelContext& context, AppSettings& settings, const PersistentIdentifier& meetingID,
                                     Services services, QWidget* parent)
    : QScrollArea(parent), m_context(context), m_settings(settings), m_meetingID(meetingID), m_services(std::move(services)) {
    // With this fallback in place `scheduleRefresh` can use the clock without checking it, and the
    // same clock is handed to the title field, the player and the summary button.
    if (!m_services.clock) m_services.clock = Clock::system();
    setObjectName(QStringLiteral("meetingDetailView"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setStyleSheet(workspaceScrollBarStyle());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, workspaceSurface());
    palette.setColor(QPalette::Base, workspaceSurface());
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);

    auto* canvas = new PaneCanvas();
    canvas->setAutoFillBackground(true);
    canvas->setPalette(palette);
    auto* canvasRow = new QHBoxLayout(canvas);
    // These margins hold only until the canvas is resized, when it works out the right one from
    // its width.
    canvasRow->setContentsMargins(kInset, kInset, kInset, kBottomInset);
    canvasRow->setSpacing(0);
    m_column = new QWidget(canvas);
    m_column->setObjectName(QStringLiteral("detailColumn"));
    canvasRow->addWidget(m_column);
    m_columnLayout = new QVBoxLayout(m_column);
    m_columnLayout->setContentsMargins(0, 0, 0, 0);
    m_columnLayout->setSpacing(0);
    setWidget(canvas);

    // The rest of a long transcript, a part per turn of the event loop.
    m_transcriptPart.setSingleShot(true);
    // Being single shot, the timer runs on only if a part starts it again. A part that finds the
    // pane hidden or the transcript being laid out does not, and `showEvent` or the `laidOut`
    // signal picks the work up later.
    m_transcriptPart.setInterval(5);
    connect(&m_transcriptPart, &QTimer::timeout, this, &MeetingDetailView::continueTranscript);

    m_meeting = context.meeting(meetingID);
    // The pane then has only its empty column: no model, header or transcript is made and nothing
    // is connected to a meeting. Methods that can still be called must therefore test `m_model`,
    // `m_meeting` or `m_transcript` before using them.
    if (!m_meeting) return;

    m_model.emplace(*m_meeting, MeetingDetailViewModel::Environment{m_services.locale, m_services.timeZone, m_services.parseSummary});
    buildHeader();

    m_playerSlot = new QWidget(m_column);
    auto* playerColumn = new QVBoxLayout(m_playerSlot);
    // The gap above the player belongs to the slot, so hiding the slot takes the gap away as well.
    playerColumn->setContentsMargins(0, 24, 0, 0);
    m_columnLayout->addWidget(m_playerSlot);

    m_columnLayout->addSpacing(32);
    m_summarySection = new QWidget(m_column);
    m_summarySection->setObjectName(QStringLiteral("summarySection"));
    auto* summaryColumn = new QVBoxLayout(m_summarySection);
    summaryColumn->setContentsMargins(0, 28, 0, 0);
    summaryColumn->setSpacing(0);
    new TopRule(m_summarySection);
    m_columnLayout->addWidget(m_summarySection);

    m_columnLayout->addSpacing(36);
    auto* transcriptSection = new QWidget(m_column);
    transcriptSection->setObjectName(QStringLiteral("transcriptSection"));
    auto* transcriptColumn = new QVBoxLayout(transcriptSection);
    transcriptColumn->setContentsMargins(0, 28, 0, 0);
    transcriptColumn->setSpacing(0);
    new TopRule(transcriptSection);
    auto* heading = new QHBoxLayout();
    heading->setContentsMargins(0, 0, 0, 16);
    heading->setSpacing(16);
    heading->addWidget(textLabel(trd("트랜스크립트"), uiFont(15, QFont::Bold), QColor(238, 240, 243), transcriptSection), 0,
                       Qt::AlignBaseline);
    heading->addStretch(1);
    m_countLabel = textLabel({}, uiFont(10.5), workspaceTextTertiary(), transcriptSection);
    m_countLabel->setObjectName(QStringLiteral("transcriptCount"));
    heading->addWidget(m_countLabel, 0, Qt::AlignBaseline);
    transcriptColumn->addLayout(heading);
    m_transcript = new PlainTextBlock(transcriptSection);
    m_transcript->setObjectName(QStringLiteral("transcript"));
    m_transcript->setMaximumWidth(720);
    m_transcript->setAccessibleName(trd("트랜스크립트"));
    transcriptColumn->addWidget(m_transcript);
    // `continueTranscript` gives up while a layout is running and does not restart the timer, so
    // the end of the layout has to do it. Without this a transcript whose width changed while it
    // was being written would stay incomplete.
    connect(m_transcript, &PlainTextBlock::laidOut, this, [this] {
        if (m_shownLines.size() < wantedLines().size() && !m_transcriptPart.isActive()) m_transcriptPart.start();
    });
    // The reading place is kept wherever the transcript's paragraphs move to: another width, a
    // part laid out, the transcript moved or the content's height changed.
    connect(m_transcript, &PlainTextBlock::placesChanged, this, &MeetingDetailView::keepReadingPlace);
    // When the header or the summary changes height, the transcript is moved without being resized
    // itself; the filter catches that move.
    m_transcript->installEventFilter(this);
    // The scroll bar limits a value to its range, so a place beyond the old end can be reached
    // only after the range has grown. Placing again at that moment gets there.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &MeetingDetailView::keepReadingPlace);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        // Scrolled: the view is where it was taken to.
        if (!m_placing) m_keptPlace.reset();
    });
    m_emptyTranscript = textLabel(trd("저장된 트랜스크립트가 없습니다."), uiFont(12.5), workspaceTextTertiary(), transcriptSection);
    m_emptyTranscript->setObjectName(QStringLiteral("emptyTranscript"));
    transcriptColumn->addWidget(m_emptyTranscript);
    m_columnLayout->addWidget(transcriptSection);
    m_columnLayout->addStretch(1);

    // Run only now because these methods use the labels, slots and sections made above.
    // `refreshNow` makes the same four calls.
    updateChips();
    updateRecordingCard();
    updateSummary();
    updateTranscript();

    // The empty summary's text names the engine that would make the summary.
    connect(&m_settings, &AppSettings::summaryEngineChanged, this, [this] {
        if (m_model) updateSummary();
    });
    m_meetingConnections = {
        connect(m_meeting, &Meeting::changed, this, &MeetingDetailView::scheduleRefresh),
        connect(m_meeting, &Meeting::segmentsChanged, this, &MeetingDetailView::scheduleRefresh),
        connect(m_meeting, &Meeting::participantsChanged, this, &MeetingDetailView::scheduleRefresh),
    };
}

// QWidget's destructor, which runs after this one, still closes and hides the pane, and the title
// field stores a pending title when it is hidden: the meeting's change must then no longer reach
// this pane, whose own members are already gone.
MeetingDetailView::~MeetingDetailView() {
    for (const auto& connection : m_meetingConnections) disconnect(connection);
    // Nor do the scroll bar's and the transcript's signals and events.
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
    // The transcript does not exist when the constructor returned early for a meeting that was not
    // found.
    if (m_transcript) {
        disconnect(m_transcript, nullptr, this, nullptr);
        m_transcript->removeEventFilter(this);
    }
    m_refresh.cancel();
    m_transcriptPart.stop();
}

void MeetingDetailView::buildHeader() {
    auto* header = new QWidget(m_column);
    header->setObjectName(QStringLiteral("detailHeader"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_titleField = new MeetingTitleField(*m_meeting, m_context, m_settings,
                                         MeetingTitleField::Services{m_services.clock, m_services.exportMeeting}, header);
    column->addWidget(m_titleField);
    m_chipRow = new QWidget(header);
    m_chipRow->setObjectName(QStringLiteral("chipRow"));
    m_chipFlow = new MeetingMetadataFlow(6, 6, m_chipRow);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The row's height depends on its width, and the policy says so to the layouts that ask for
    // it.
    policy.setHeightForWidth(true);
    m_chipRow->setSizePolicy(policy);
    column->addWidget(m_chipRow);
    m_columnLayout->addWidget(header);
}

// The first change starts the wait and later ones during it are covered by the same refresh; they
// do not extend it. A meeting that changes without pause is thus still refreshed at intervals.
void MeetingDetailView::scheduleRefresh() {
    if (m_refresh.isActive()) return;
    // The guarded pointer makes the callback do nothing if the pane has gone by the time it runs.
    QPointer<MeetingDetailView> self(this);
    m_refresh = m_services.clock->schedule(kRefreshDelay, [self] {
        if (self) self->refreshNow();
    });
}

void MeetingDetailView::refreshNow() {
    // Ends a wait that is still running, so that a direct call is not followed by a second refresh
    // for the same changes.
    m_refresh.cancel();
    // For a meeting that is gone or deleted the pane keeps showing what it had, and the old model
    // stays.
    if (!m_meeting || m_meeting->isDeleted()) return;
    // The model must be replaced before the updates, since all four read from it. References taken
    // from the old one, such as the transcript lines, end here.
    m_model.emplace(*m_meeting, MeetingDetailViewModel::Environment{m_services.locale, m_services.timeZone, m_services.parseSummary});
    updateChips();
    updateRecordingCard();
    updateSummary();
    updateTranscript();
}

void MeetingDetailView::updateChips() {
    auto chips = m_model->chips();
    if (chips == m_shownChips) return;
    // Taking an item out of a layout deletes neither the item nor its widget, so both are deleted
    // here. The loop ends when no item is left at position 0.
    while (QLayoutItem* item = m_chipFlow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const MeetingMetadataChip& chip : chips) m_chipFlow->addWidget(new MetadataChipView(chip, m_chipRow));
    // Moved only after the loop above has read the chips; this is the list that the next call
    // compares with.
    m_shownChips = std::move(chips);
    m_chipFlow->invalidate();
}

// The player is made when it is first wanted and deleted when it no longer is. While it stays
// wanted, refreshes leave the same player in place and do not build it again.
void MeetingDetailView::updateRecordingCard() {
    const bool wanted = m_model->showsRecordingCard();
    m_playerSlot->setVisible(wanted);
    if (wanted && !m_player) {
        m_player = new MeetingRecordingPlayer(
            *m_meeting, MeetingRecordingPlayer::Services{m_services.makePlayback, m_services.clock, m_services.revealFile},
            m_playerSlot);
        m_playerSlot->layout()->addWidget(m_player);
        m_player->show();
    } else if (!wanted && m_player) {
        m_player->hide();
        delete m_player;
        m_player = nullptr;
    }
}

// The value is stored even without a model, but only a real change reaches the summary, so
// repeated calls with the same value cost nothing.
void MeetingDetailView::setIsSummarizing(bool value) {
    if (m_isSummarizing == value) return;
    m_isSummarizing = value;
    if (m_model) updateSummary();
}

void MeetingDetailView::setSummaryError(const std::optional<QString>& message) {
    if (m_summaryError == message) return;
    m_summaryError = message;
    if (m_model) updateSummary();
}

// Only emits the request; the busy state is set from outside through `setIsSummarizing`. The
// conditions are those that enable the button, repeated here for calls that do not come from a
// click.
void MeetingDetailView::requestSummary() {
    if (m_isSummarizing || !m_model || !m_model->canSummarize()) return;
    emit summarizeRequested();
}

void MeetingDetailView::updateSummary() {
    const auto& sections = m_model->summarySections();
    // Rebuilt only when something it shows changed.
    QStringList keyParts{m_model->summaryButtonTitle(), QString::number(m_isSummarizing), QString::number(m_model->canSummarize()),
                         m_summaryError.value_or(QStringLiteral("\x01")), QString::number(m_model->summaryIsCut()),
                         rawValue(m_settings.summaryEngine())};
    if (sections) {
        // Items are joined with 0x1F and the parts with 0x1E, so the key also changes when an item
        // moves from one list to another or when one item is split in two, although the text as a
        // whole is the same.
        keyParts << sections->overview << sections->discussions.join(QChar(0x1F)) << sections->decisions.join(QChar(0x1F))
                 << sections->actions.join(QChar(0x1F)) << sections->questions.join(QChar(0x1F));
    } else {
        keyParts << QStringLiteral("\x02");
    }
    const QString key = keyParts.join(QChar(0x1E));
    // The body is tested as well, so that the first call builds one whatever the key is.
    if (key == m_summaryKey && m_summaryBody) return;
    m_summaryKey = key;
    // Deleting the body takes its labels, lists and button with it, including a spinner that is
    // still turning.
    delete m_summaryBody;
    m_summaryBody = new QWidget(m_summarySection);
    auto* body = new QVBoxLayout(m_summaryBody);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    // Called once per build: beside the heading when there is a summary, or as the primary button
    // below the empty text when there is none.
    const auto makeButton = [this](bool primary) {
        const QString label = m_isSummarizing ? trd("요약 만드는 중") : m_model->summaryButtonTitle();
        auto* button = new SummaryButton(label, primary, m_isSummarizing, m_services.clock, m_summaryBody);
        button->setObjectName(QStringLiteral("summaryButton"));
        button->setEnabled(!m_isSummarizing && m_model->canSummarize());
        connect(button, &QAbstractButton::clicked, this, &MeetingDetailView::requestSummary);
        return button;
    };

    auto* heading = new QHBoxLayout();
    heading->setContentsMargins(0, 0, 0, 14);
    heading->setSpacing(16);
    heading->addWidget(textLabel(trd("요약"), uiFont(15, QFont::Bold), QColor(238, 240, 243), m_summaryBody));
    heading->addStretch(1);
    if (sections) heading->addWidget(makeButton(false));
    body->addLayout(heading);

    if (!sections) {
        auto* empty = new QVBoxLayout();
        empty->setSpacing(14);
        auto* text = textBlock(emptySummaryText(m_settings.summaryEngine()),
                               {uiFont(13), workspaceTextSecondary(), 6, 0}, m_summaryBody);
        text->setObjectName(QStringLiteral("emptySummary"));
        text->setMaximumWidth(690);
        empty->addWidget(text);
        empty->addWidget(makeButton(true), 0, Qt::AlignLeft);
        body->addLayout(empty);
    } else {
        // Tells whether something stands above the next part, so that gaps come only between
        // parts. With discussions but no overview, the discussions start without a gap and the
        // insight board follows after 22.
        bool shownAbove = false;
        if (!sections->overview.isEmpty()) {
            auto* overview = textBlock(sections->overview, {uiFont(13.5), QColor(197, 201, 208), 7, 0}, m_summaryBody);
            overview->setObjectName(QStringLiteral("summaryOverview"));
            overview->setMaximumWidth(700);
            body->addWidget(overview);
            shownAbove = true;
        }
        if (!sections->discussions.isEmpty()) {
            if (shownAbove) body->addSpacing(20);
            auto* discussions = new QWidget(m_summaryBody);
            discussions->setObjectName(QStringLiteral("summaryDiscussions"));
            auto* column = new QVBoxLayout(discussions);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(8);
            column->addWidget(textLabel(trd("핵심 논의"), uiFont(11, QFont::DemiBold), workspaceTextSecondary(), discussions));
            const PlainTextBlock::Style style{uiFont(12.5), QColor(184, 189, 198), 4, 0};
            for (const QString& item : sections->discussions)
                column->addWidget(new MarkedItem(MarkedItem::Mark::dot, workspaceTextTertiary(), item, style, 9, discussions));
            body->addWidget(discussions);
            shownAbove = true;
        }
        if (!visibleInsightKinds(*sections).empty()) {
            if (shownAbove) body->addSpacing(22);
            body->addWidget(insightBoard(*sections, m_services.locale, m_summaryBody));
        }
    }
    if (sections && m_model->summaryIsCut()) {
        body->addSpacing(12);
        auto* cut = textBlock(trd("저장된 요약이 너무 길어 앞부분만 표시합니다."), {uiFont(11.5), workspaceTextTertiary(), 0, 0},
                              m_summaryBody);
        cut->setObjectName(QStringLiteral("summaryCut"));
        body->addWidget(cut);
    }
    // Not tied to the sections: a failed attempt is reported below an existing summary as well as
    // below the empty text.
    if (m_summaryError) {
        body->addSpacing(12);
        auto* error = textBlock(*m_summaryError, {uiFont(11.5), workspaceDanger(), 0, 0}, m_summaryBody);
        error->setObjectName(QStringLiteral("summaryError"));
        body->addWidget(error);
    }
    m_summarySection->layout()->addWidget(m_summaryBody);
    // The section may be on screen already, and a child made after that is not visible until it is
    // shown.
    m_summaryBody->show();
}

// One paragraph for the speaker and time, one for the original, one for a translation. Lines
// already written stay; from the first line that differs on, the transcript is written again (a
// meeting being recorded changes only at its end). The first lines are written at once, the rest
// in parts.
void MeetingDetailView::updateTranscript() {
    m_countLabel->setText(m_model->countText());
    const auto& lines = wantedLines();
    // Exactly one of the two is visible, the transcript or the text that says there is none.
    m_transcript->setVisible(!lines.empty());
    m_emptyTranscript->setVisible(lines.empty());

    // The comparison stops at the end of the shorter list. If 100 lines are shown and the new 120
    // differ first at index 99, 99 are kept; if the new list is only the first 60 of them, 60 are
    // kept.
    const std::size_t kept =
        std::mismatch(m_shownLines.begin(), m_shownLines.end(), lines.begin(), lines.end()).first - m_shownLines.begin();
    if (kept < m_shownLines.size()) {
        // `m_lineParagraphs[i]` is the number of the first paragraph of line i, so cutting there
        // removes the line and all that follows. It has to be read before the lists are shortened,
        // and both lists must keep the same length.
        m_transcript->truncateParagraphs(m_lineParagraphs[kept]);
        m_shownLines.resize(kept);
        m_lineParagraphs.resize(kept);
    }
    // A part still waiting is called off, as the lines below may already complete the transcript;
    // if they do not, the timer is started again.
    m_transcriptPart.stop();
    if (m_shownLines.size() == lines.size()) return;
    // The unlimited time makes the line count the only bound, so the start of the transcript is
    // there when this returns.
    appendTranscriptLines(kFirstTranscriptLines, std::chrono::nanoseconds::max());
    if (m_shownLines.size() < lines.size()) m_transcriptPart.start();
}

// The count decides, as it does in the index: a meeting whose stored count is 0 shows no transcript.
const std::vector<TranscriptLine>& MeetingDetailView::wantedLines() const {
    // A static empty list, so that a reference can be returned in this case too. Otherwise the
    // reference points into the model and must not be held across a refresh.
    static const std::vector<TranscriptLine> none;
    return m_model && m_model->hasSegments() ? m_model->transcriptLines() : none;
}

// Complete means that all wanted lines are written and also laid out. A pane without a meeting
// wants no lines and has no transcript, so it counts as complete.
bool MeetingDetailView::isTranscriptComplete() const {
    return m_shownLines.size() == wantedLines().size() && (!m_transcript || !m_transcript->isLayingOut());
}

void MeetingDetailView::continueTranscript() {
    // A pane that is not shown (closed, or replaced and waiting to be deleted) writes nothing
    // until it is shown again.
    if (!isVisible() || !m_model) return;
    // Lines added while the transcript is laid out at a new width would have all of it laid out
    // at once: they wait until it is.
    if (m_transcript->isLayingOut()) return;
    // Here the time is the only bound. The rest waits for the timer again, which lets input and
    // painting in between two parts.
    appendTranscriptLines(std::numeric_limits<std::size_t>::max(), kTranscriptPartTime);
    if (m_shownLines.size() < wantedLines().size()) m_transcriptPart.start();
}

// Takes up the writing that `continueTranscript` dropped while the pane was hidden.
void MeetingDetailView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    if (m_model && m_shownLines.size() < wantedLines().size() && !m_transcriptPart.isActive()) m_transcriptPart.start();
}

// Gives the top of the transcript's text in the coordinates of the scrolled content. The scroll
// bar's value is in the same coordinates, so the two can be subtracted and added directly.
double MeetingDetailView::transcriptTextTop() const {
    // The edit's own scroll offset stays at 0 (it is as high as its text), but is counted anyway.
    const QPoint viewportTop = m_transcript->viewport()->mapTo(widget(), QPoint(0, 0));
    return viewportTop.y() - m_transcript->verticalScrollBar()->value();
}

// Finds what lies at the top edge of the view. With a scroll value of 1500 and the text starting
// at 600, y is 900; in a paragraph at 880 with a height of 40 that is a fraction of 0.5. There is
// no place when the edge lies above the transcript, as while the summary is being read, or below
// it.
std::optional<MeetingDetailView::ReadingPlace> MeetingDetailView::readingPlace() const {
    if (!m_transcript || !m_transcript->isVisibleTo(this) || m_transcript->paragraphCount() == 0) return std::nullopt;
    const double y = verticalScrollBar()->value() - transcriptTextTop();
    if (y < 0 || y >= m_transcript->height()) return std::nullopt;
    const int paragraph = m_transcript->paragraphAt(y);
    const PlainTextBlock::ParagraphPlace place = m_transcript->paragraphPlace(paragraph);
    // A paragraph without height gives the fraction 0 and avoids a division by zero.
    return ReadingPlace{paragraph, place.height > 0 ? std::clamp((y - place.top) / place.height, 0.0, 1.0) : 0.0};
}

void MeetingDetailView::keepReadingPlace() {
    if (!m_keptPlace || m_placing) return;
    // A place whose paragraph was cut off, or whose transcript is hidden, can no longer be found
    // and is given up.
    if (!m_transcript->isVisibleTo(this) || m_keptPlace->paragraph >= m_transcript->paragraphCount()) {
        m_keptPlace.reset();
        return;
    }
    const PlainTextBlock::ParagraphPlace place = m_transcript->paragraphPlace(m_keptPlace->paragraph);
    // The reverse of `readingPlace`. For paragraph fraction 0.5, if the text now starts at 650 and
    // the paragraph lies at 1300 with a height of 60, the value is 650 + 1300 + 30 = 1980.
    const int value = static_cast<int>(std::lround(transcriptTextTop() + place.top + m_keptPlace->into * place.height));
    // `setValue` emits `valueChanged` before it returns, and that handler would take the move for
    // the reader's own scrolling and drop the place. The flag prevents this and also stops a
    // nested call. The place itself stays kept for further moves.
    m_placing = true;
    verticalScrollBar()->setValue(value);
    m_placing = false;
}

void MeetingDetailView::resizeEvent(QResizeEvent* event) {
    // Called for the viewport's resize as well, before the content takes the new width: the place
    // is read while the transcript is still laid out at the old one. A place already kept stays
    // (the transcript may still be laid out in parts after the last change).
    if (event->size().width() != event->oldSize().width() && !m_keptPlace) m_keptPlace = readingPlace();
    QScrollArea::resizeEvent(event);
    // Places once for the geometry reached so far; if layout goes on after this, the connected
    // signals place again.
    keepReadingPlace();
}

bool MeetingDetailView::eventFilter(QObject* watched, QEvent* event) {
    // The move event comes after the transcript has its new position, so the place is worked out
    // from the new top. The event is only observed and goes on to the base class.
    if (watched == m_transcript && event->type() == QEvent::Move) keepReadingPlace();
    return QScrollArea::eventFilter(watched, event);
}

void MeetingDetailView::appendTranscriptLines(std::size_t maxLines, std::chrono::nanoseconds budget) {
    // Lines go in as small edits: the document lays out what an edit added when the edit ends, so
    // the time spent is known after each.
    constexpr std::size_t kLinesPerEdit = 8;
    const auto& lines = wantedLines();
    if (m_shownLines.size() >= lines.size()) return;
    // Compares the remainder rather than adding first, as adding to the largest `size_t` would
    // wrap around. With 40 of 1000 lines shown and a limit of 60 the end is 100; with the largest
    // limit it is 1000. The return above keeps the subtraction from going below zero.
    const std::size_t end = lines.size() - m_shownLines.size() > maxLines ? m_shownLines.size() + maxLines : lines.size();
    const PlainTextBlock::Style time{withTabularDigits(uiFont(10)), QColor(112, 119, 131), 0, 0};
    const PlainTextBlock::Style original{uiFont(13), QColor(196, 200, 208), 5, 4};
    const PlainTextBlock::Style translated{uiFont(13), QColor(145, 166, 206), 5, 4};
    QElapsedTimer clock;
    clock.start();
    while (m_shownLines.size() < end) {
        QTextCursor edit(m_transcript->document());
        edit.beginEditBlock();
        for (std::size_t n = 0; n < kLinesPerEdit && m_shownLines.size() < end; ++n) {
            const std::size_t i = m_shownLines.size();
            const TranscriptLine& line = lines[i];
            const PlainTextBlock::Style speaker{uiFont(11.5, QFont::DemiBold),
                                               line.isMe ? workspaceAccentBright() : QColor(214, 218, 225), 0,
                                               i == 0 ? 0.0 : 18.0};
            m_lineParagraphs.push_back(m_transcript->paragraphCount());
            m_transcript->appendParagraph(line.speaker, speaker);
            m_transcript->appendRun(QStringLiteral("\u2002\u2002"), time);
            m_transcript->appendRun(line.time, time);
            m_transcript->appendParagraph(line.originalText, original);
            if (line.translatedText) m_transcript->appendParagraph(*line.translatedText, translated);
            // The copy is what `updateTranscript` later compares with the new lines. It is added
            // together with the paragraph number above, which keeps the two lists equally long.
            m_shownLines.push_back(line);
        }
        edit.endEditBlock();
        // Checked only after an edit, so each call writes at least one edit of up to 8 lines even
        // with a tiny budget, and the transcript still gets finished. The edit that uses up the
        // time is completed first, so a call can run somewhat over.
        if (std::chrono::nanoseconds(clock.nsecsElapsed()) >= budget) break;
    }
}

}  // namespace velunt

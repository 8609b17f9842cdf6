/*
 * Lays out labels and buttons with Qt layouts and paints the rest by hand, so several painted
 * shapes take their place from where the layout put a child. HistoryProductSidebar::setState hands
 * the selection, the compact flag and the meeting count down to the buttons, while a click only
 * emits modeChosen: the highlight moves when the owner calls setState again. The processing card
 * works the other way and works out its statement again when its settings or its meeting signal a
 * change. The buttons' setters and the card's setMeeting return early on an unchanged value, so
 * repeated calls cost no repaint.
 */
#include "history_window/history_window_widgets.h"

#include "history/meeting.h"
#include "history_window/history_window_state.h"
#include "overlay/overlay_icon.h"
#include "settings/app_settings.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace velunt {

namespace {

QString translated(const char* context, const char* text) { return QCoreApplication::translate(context, text); }

// An invalid `outline`, the default, means no border. With a border the painter keeps the outline
// pen afterwards, and drawPath also fills with the current brush, so call this before setting a
// brush and set your own pen after it.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                 const QColor& outline = QColor()) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
    if (outline.isValid()) {
        painter.setPen(QPen(outline, 1));
        QPainterPath border;
        // A 1 wide pen is centred on its path, so the half-pixel inset keeps the stroke inside
        // `rect`: with a left edge at 100 the path runs at 100.5 and covers 100 to 101.
        border.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.drawPath(border);
    }
}

}  // namespace

// Renders the symbol into an image of its own and tints it there, because the tinting step would
// otherwise recolour what `painter` has already drawn. A name without a valid resource paints
// nothing.
void paintHistoryIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    QSvgRenderer renderer(QStringLiteral(":/history/icons/%1.svg").arg(name));
    if (!renderer.isValid()) return;
    // The image is sized in device pixels to stay sharp on dense screens: a 16 x 16 rect at ratio
    // 2 gives 32 x 32 pixels.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage image((rect.size() * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
        // SourceIn keeps the alpha of the rendered symbol and replaces its colour, so filling the
        // whole image tints the symbol and leaves the background transparent.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    // Set only after the painting above, which works in plain pixels; from here the image counts
    // as `rect`-sized again.
    image.setDevicePixelRatio(ratio);
    painter.drawImage(rect.topLeft(), image);
}

// The handle's margins leave 6 of the 10 px width, so its radius of 3 gives fully round ends. The
// zero-height line controls remove the arrow buttons.
QString workspaceScrollBarStyle() {
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgb(48,52,60); border-radius: 3px; min-height: 28px; margin: 2px; }"
        "QScrollBar::handle:vertical:hover { background: rgb(64,69,79); }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

// MARK: empty state

MeetingDetailEmptyState::MeetingDetailEmptyState(const QString& title, const QString& description, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("history.emptyState"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(0);
    layout->addStretch();
    // Room for what paintEvent draws above the title: the 48 high tile and a 17 gap. Both places
    // have to use the same numbers.
    layout->addSpacing(48 + 17);
    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(uiFont(16, QFont::Bold));
    m_title->setStyleSheet(QStringLiteral("color: rgb(232,234,238)"));
    m_title->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_title);
    layout->addSpacing(8);
    m_description = new QLabel(description, this);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setFont(uiFont(11.5));
    m_description->setStyleSheet(QStringLiteral("color: rgb(135,142,153)"));
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setMaximumWidth(360);
    m_description->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_description->setVisible(!description.isEmpty());
    // Centred at most 360 wide, as many lines as it needs.
    auto* line = new QHBoxLayout();
    // The 1000 to 1 stretch gives the label nearly all the width until its maximum stops it, then
    // the outer stretches share the rest: of 600 available, 360 go to the text and 120 to each
    // side.
    line->addStretch(1);
    line->addWidget(m_description, 1000);
    line->addStretch(1);
    layout->addLayout(line);
    layout->addStretch();
    setAccessibleName(title + QStringLiteral(", ") + description);
}

QString MeetingDetailEmptyState::title() const { return m_title->text(); }
QString MeetingDetailEmptyState::description() const { return m_description->text(); }

void MeetingDetailEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), rgb(25, 28, 34));
    // Hung from the title's laid-out position, so it follows when a longer description moves the
    // title. With the title's top at 200 the tile spans 135 to 183.
    const QRectF tile(width() / 2.0 - 24, m_title->geometry().top() - 17 - 48, 48, 48);
    fillRounded(painter, tile, 13, rgb(32, 36, 43), rgb(58, 64, 73));
    paintHistoryIcon(painter, tile.adjusted(13, 13, -13, -13), QStringLiteral("doc.text"), rgb(159, 191, 255));
}

// MARK: destination button

HistorySidebarDestinationButton::HistorySidebarDestinationButton(HistoryWindowMode mode, QWidget* parent)
    : QAbstractButton(parent), m_mode(mode) {
    setObjectName(QStringLiteral("history.sidebar.") + historyWindowModeSystemImage(mode));
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(38);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(historyWindowModeTitle(mode));
    updateAccessibility();
}

// No value means no badge; a count of 0 is a value and shows a badge with 0.
void HistorySidebarDestinationButton::setCount(std::optional<qint64> count) {
    if (m_count == count) return;
    m_count = count;
    update();
}

void HistorySidebarDestinationButton::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    updateAccessibility();
    update();
}

// The compact button paints no title, so the tooltip carries it; expanded, the tooltip is cleared
// again.
void HistorySidebarDestinationButton::setCompact(bool compact) {
    if (m_compact == compact) return;
    m_compact = compact;
    setToolTip(compact ? historyWindowModeTitle(m_mode) : QString());
    update();
}

void HistorySidebarDestinationButton::updateAccessibility() {
    setAccessibleName(historyWindowModeTitle(m_mode));
    // The selection is otherwise told by colours alone, so it is put into words for assistive
    // tools.
    setAccessibleDescription(m_selected ? translated("HistorySidebarDestinationButton", "선택됨") : QString());
}

QSize HistorySidebarDestinationButton::sizeHint() const { return QSize(44, 38); }

void HistorySidebarDestinationButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HistorySidebarDestinationButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void HistorySidebarDestinationButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    // Selection wins over hovering, so a selected button looks the same under the pointer.
    if (m_selected) fillRounded(painter, bounds, 9, rgb(48, 52, 59));
    else if (m_hovering) fillRounded(painter, bounds, 9, rgb(23, 26, 31));

    const QColor symbolColor = m_selected ? rgb(120, 164, 255) : rgb(166, 171, 181);
    const double inset = m_compact ? 9 : 10;
    const double iconSide = 16;
    // The symbol sits in a 20 wide box with 2 free on each side. Compact, the box is centred: a 44
    // wide button puts it at 12 and the symbol at 14 to 30. Expanded, the box starts at 10 and the
    // title at 10 + 20 + 9 = 39.
    double x = m_compact ? (bounds.width() - 20) / 2 : inset;
    paintHistoryIcon(painter, QRectF(x + 2, (bounds.height() - iconSide) / 2, iconSide, iconSide),
                     historyWindowModeSystemImage(m_mode), symbolColor);
    if (m_compact) return;
    x += 20 + 9;

    // The limit the title may reach, moved left when a badge takes its place.
    double right = bounds.width() - inset;
    if (m_count) {
        const QFont badgeFont = uiFont(10.5);
        const QString text = QLocale().toString(*m_count);
        const double textWidth = QFontMetricsF(badgeFont).horizontalAdvance(text);
        // At least 20 wide, so short counts get badges of equal size. In a 200 wide button such a
        // badge spans 170 to 190, the limit becomes 164 and the title has 125 left.
        const double badgeWidth = std::max(20.0, textWidth + 12);
        const QRectF badge(right - badgeWidth, (bounds.height() - 19) / 2, badgeWidth, 19);
        fillRounded(painter, badge, 7, m_selected ? rgb(59, 66, 76) : rgb(27, 30, 36));
        painter.setFont(badgeFont);
        painter.setPen(m_selected ? rgb(203, 217, 246) : rgb(114, 120, 132));
        painter.drawText(badge, Qt::AlignCenter, text);
        right = badge.left() - 6;
    }
    painter.setFont(uiFont(13, QFont::Medium));
    painter.setPen(m_selected ? rgb(244, 245, 247) : rgb(166, 171, 181));
    // Clamped at zero because a narrow button can leave less than the symbol and the badge need.
    const QRectF titleRect(x, 0, std::max(0.0, right - x), bounds.height());
    painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(titleRect.width())));
}

// MARK: local processing card

LocalProcessingStatus::LocalProcessingStatus(AppSettings* settings, QWidget* parent)
    : QWidget(parent), m_settings(settings) {
    setObjectName(QStringLiteral("history.localProcessing"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(11, 12, 11, 12);
    layout->setSpacing(7);
    auto* line = new QHBoxLayout();
    line->setSpacing(0);
    line->addSpacing(7 + 7);  // the status dot and its gap
    m_heading = new QLabel(this);
    m_heading->setObjectName(QStringLiteral("heading"));
    m_heading->setFont(uiFont(12, QFont::DemiBold));
    m_heading->setStyleSheet(QStringLiteral("color: rgb(217,220,225)"));
    m_heading->setWordWrap(true);
    line->addWidget(m_heading, 1);
    layout->addLayout(line);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("note"));
    m_note->setFont(uiFont(10.5));
    m_note->setStyleSheet(QStringLiteral("color: rgb(114,120,132)"));
    m_note->setWordWrap(true);
    layout->addWidget(m_note);
    if (m_settings) {
        // The three signals share one signature, which is what lets a single list hold their
        // member pointers.
        for (auto signal : {&AppSettings::sttEngineChanged, &AppSettings::translationEngineChanged, &AppSettings::summaryEngineChanged})
            connect(m_settings, signal, this, &LocalProcessingStatus::updateNote);
    }
    updateNote();
}

// Asks for the note's own hidden flag; isVisible would also be false while the whole card is
// hidden in the compact sidebar.
bool LocalProcessingStatus::showsOfflineNote() const { return !m_note->isHidden(); }

void LocalProcessingStatus::setMeeting(Meeting* meeting) {
    if (m_meeting == meeting) return;
    // Drops every connection from the old meeting to this card, so its later changes no longer
    // reach updateNote. A destroyed meeting already reads as null through the QPointer and needs
    // no disconnecting.
    if (m_meeting) disconnect(m_meeting, nullptr, this, nullptr);
    m_meeting = meeting;
    // A summary saved, or an engine noted while the meeting is recorded, changes what it says.
    if (m_meeting) connect(m_meeting, &Meeting::changed, this, &LocalProcessingStatus::updateNote);
    updateNote();
}

// A meeting takes precedence over the settings, which then only supply the current summary engine.
// With neither, default-constructed engines are judged.
void LocalProcessingStatus::updateNote() {
    const SummaryEngineKind summary = m_settings ? m_settings->summaryEngine() : SummaryEngineKind::mlx;
    ProcessingEngines engines;
    if (m_meeting) engines = ProcessingEngines::of(*m_meeting, summary);
    else if (m_settings) engines = ProcessingEngines::of(*m_settings);
    const ProcessingStatement statement = processingStatement(engines);
    // The heading test lets the first call through: a first statement equal to the default
    // m_statement would otherwise leave both labels empty.
    if (statement == m_statement && !m_heading->text().isEmpty()) return;
    m_statement = statement;
    m_heading->setText(statement.heading);
    m_note->setText(statement.note);
    // The card is one statement: the heading and its explanation always go together.
    QStringList parts{statement.heading};
    if (showsOfflineNote()) parts << statement.note;
    setAccessibleName(parts.join(QStringLiteral(", ")));
    // The labels repaint themselves, but the dot is painted by the card and its colour follows the
    // statement.
    update();
}

void LocalProcessingStatus::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, rect(), 12, rgb(16, 19, 23), rgb(40, 44, 51));
    // Centred on the heading's first line, even when the heading wraps. Horizontally the dot
    // covers 11 to 18, and the 7 gap ends at 25, where the heading begins.
    const QPointF centre(11 + 3.5, m_heading->y() + m_heading->fontMetrics().height() / 2.0 + 0.5);
    // Green while everything stays on this computer, amber once an online service takes part.
    const QColor dot = m_statement.local ? rgb(103, 201, 143) : rgb(230, 170, 80);
    QColor glow = dot;
    glow.setAlphaF(0.35);
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    // Drawn first and 2 lower, so the dot covers its upper part and the rest shows as a soft glow
    // beneath.
    painter.drawEllipse(centre + QPointF(0, 2), 4.5, 4.5);
    painter.setBrush(dot);
    painter.drawEllipse(centre, 3.5, 3.5);
}

// MARK: sidebar

HistoryProductSidebar::HistoryProductSidebar(AppSettings* settings, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("history.sidebar"));
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(12, 14, 12, 12);
    // The order of the modes matters: the first two buttons go to the top and the third to the
    // bottom, and paintEvent takes the third as the one under the separator. Each lambda holds its
    // own copy of `mode`.
    for (HistoryWindowMode mode : allHistoryWindowModes()) {
        auto* button = new HistorySidebarDestinationButton(mode, this);
        connect(button, &QAbstractButton::clicked, this, [this, mode] { emit modeChosen(mode); });
        m_buttons << button;
    }
    m_layout->addWidget(m_buttons[0]);
    m_layout->addSpacing(4);
    m_layout->addWidget(m_buttons[1]);
    // The smallest gap between the upper buttons and the lower group; the stretch after it takes
    // the spare height.
    m_layout->addSpacing(24);
    m_layout->addStretch(1);
    // Wrapping the card lets setState hide it together with its margins, so the compact sidebar
    // keeps no empty strip for it.
    m_cardSpacer = new QWidget(this);
    auto* cardBox = new QVBoxLayout(m_cardSpacer);
    cardBox->setContentsMargins(4, 0, 4, 9);
    m_card = new LocalProcessingStatus(settings, m_cardSpacer);
    cardBox->addWidget(m_card);
    m_layout->addWidget(m_cardSpacer);
    // Space for the separator that paintEvent draws: 12 free, the 1 high line, 12 free.
    m_layout->addSpacing(12 + 1 + 12);
    m_layout->addWidget(m_buttons[2]);
}

HistorySidebarDestinationButton* HistoryProductSidebar::button(HistoryWindowMode mode) const {
    for (auto* button : m_buttons)
        if (button->mode() == mode) return button;
    return nullptr;
}

// Applies the whole state to the margins, the buttons and the card. The count goes to the records
// button alone, which therefore has to exist among the modes.
void HistoryProductSidebar::setState(HistoryWindowMode selection, qint64 meetingCount, bool isCompact) {
    m_compact = isCompact;
    const int inset = isCompact ? 9 : 12;
    m_layout->setContentsMargins(inset, 14, inset, 12);
    for (auto* button : m_buttons) {
        button->setSelected(button->mode() == selection);
        button->setCompact(isCompact);
    }
    button(HistoryWindowMode::records)->setCount(meetingCount);
    m_cardSpacer->setVisible(!isCompact);
    // The separator's inset follows m_compact, so the sidebar itself needs a repaint too.
    QWidget::update();
}

void HistoryProductSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(11, 13, 16));
    // The line above the settings button, 12 pt clear of both neighbours.
    const QRect settings = m_buttons[2]->geometry();
    const int inset = m_compact ? 9 : 12;
    // With the button's top at 700 the line is row 687 and rows 688 to 699 stay free. In a 200
    // wide expanded sidebar it starts at 12 and is 176 long.
    painter.fillRect(QRect(inset, settings.top() - 12 - 1, width() - 2 * inset, 1), rgb(34, 38, 44));
}

}  // namespace velunt

/*
 * Builds the window's top strip from three segments side by side: the owner sets the widths of the
 * first two, and the third takes what is left. setState writes one State value into the title, the
 * buttons and the menu, while clicks and menu items only emit request signals, so the strip shows
 * a new situation only after the owner calls setState again. The constructor finishes by running
 * the width setters and setState once, which has to come last because setState finds the menu's
 * actions by object name.
 */
#include "history_window/history_workspace_titlebar.h"

#include "history_window/history_window_state.h"
#include "history_window/history_window_widgets.h"
#include "overlay/overlay_icon.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace velunt {

namespace {

QString ui(const char* text) { return QCoreApplication::translate("HistoryWorkspaceTitlebar", text); }

// A segment of the strip: its own fill, and 1 pt lines over its side edges where asked.
class TitlebarSegment : public QWidget {
public:
    // An edge without a colour gets no line. The lines lie inside the segment, over its first and
    // last pixel column, and take no room from the layout.
    TitlebarSegment(const QString& objectName, QColor fill, std::optional<QColor> leading, std::optional<QColor> trailing,
                    QWidget* parent)
        : QWidget(parent), m_fill(fill), m_leading(leading), m_trailing(trailing) {
        setObjectName(objectName);
    }
    QColor fill() const { return m_fill; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_fill);
        if (m_leading) painter.fillRect(QRect(0, 0, 1, height()), *m_leading);
        if (m_trailing) painter.fillRect(QRect(width() - 1, 0, 1, height()), *m_trailing);
    }

private:
    QColor m_fill;
    std::optional<QColor> m_leading;
    std::optional<QColor> m_trailing;
};

// The application's icon, 20 x 20 with rounded corners of radius 5.
class AppIcon : public QWidget {
public:
    explicit AppIcon(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("history.titlebar.appIcon"));
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Parsed once, at the first paint, then shared by later paints and kept until the process
        // ends.
        static QSvgRenderer* renderer = new QSvgRenderer(QStringLiteral(":/history/app/velunt.svg"));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 5, 5);
        // The clip has to be set before rendering, as it is what cuts the artwork to rounded
        // corners.
        painter.setClipPath(clip);
        // If the resource can't be loaded, a plain blue tile of the same shape stands in.
        if (renderer->isValid()) renderer->render(&painter, QRectF(rect()));
        else painter.fillPath(clip, rgb(92, 145, 255));
    }
};

// Lies over the bottom edge of the strip, above the segments.
class BottomLine : public QWidget {
public:
    // Mouse events pass through, so the line takes no clicks from the segments beneath it.
    explicit BottomLine(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), rgb(34, 38, 44)); }
};

}  // namespace

// MARK: icon button

TitlebarIconButton::TitlebarIconButton(const QString& objectName, const QString& symbol, QWidget* parent)
    : QToolButton(parent), m_symbol(symbol) {
    setObjectName(objectName);
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
}

void TitlebarIconButton::setSymbol(const QString& symbol) {
    if (m_symbol == symbol) return;
    m_symbol = symbol;
    update();
}

// Paints everything itself without the base class, so the style's frame and menu arrow don't
// appear. Being pressed shows as a backdrop and being disabled as a symbol at 35 percent opacity.
void TitlebarIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(path, rgb(31, 35, 42));
    }
    QColor tint = rgb(166, 171, 181);
    if (!isEnabled()) tint.setAlphaF(0.35);
    // Centres the 16 wide symbol in the fixed 30 wide button: (30 - 16) / 2 = 7.
    paintHistoryIcon(painter, QRectF(7, 7, 16, 16), m_symbol, tint);
}

// MARK: elided title

ElidedTitle::ElidedTitle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("history.titlebar.title"));
    setFont(uiFont(12));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ElidedTitle::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    // Assistive tools get the full text, even while the painted title is cut short.
    setAccessibleName(text);
    update();
}

// Worked out from the current width at each call, so a resize leaves no stale shortened text
// behind. The line breaks are replaced in a copy; m_text keeps them.
QString ElidedTitle::shownText() const {
    // One line: a stored title with line breaks shows them as spaces.
    QString line = m_text;
    for (QChar& c : line)
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return fontMetrics().elidedText(line, Qt::ElideRight, width());
}

// A width of 0 keeps a long title from claiming room. The expanding policy and the stretch in the
// layout give it what the buttons leave over.
QSize ElidedTitle::sizeHint() const { return {0, fontMetrics().height()}; }

void ElidedTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(rgb(114, 120, 132));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

// MARK: titlebar

HistoryWorkspaceTitlebar::HistoryWorkspaceTitlebar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("history.titlebar"));
    setFixedHeight(stripHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    // Product segment.
    m_product = new TitlebarSegment(QStringLiteral("history.titlebar.product"), rgb(11, 13, 16), std::nullopt, std::nullopt, this);
    m_product->setAccessibleName(QStringLiteral("Velunt"));
    auto* product = new QHBoxLayout(m_product);
    product->setSpacing(8);
    m_icon = new AppIcon(m_product);
    product->addWidget(m_icon);
    m_name = new QLabel(QStringLiteral("Velunt"), m_product);
    m_name->setObjectName(QStringLiteral("history.titlebar.mark"));
    m_name->setFont(uiFont(12.5, QFont::DemiBold));
    m_name->setStyleSheet(QStringLiteral("color: rgb(244,245,247)"));
    product->addWidget(m_name);
    product->addStretch(1);
    row->addWidget(m_product);

    // Index header segment.
    m_indexHeader = new TitlebarSegment(QStringLiteral("history.titlebar.indexHeader"), rgb(18, 21, 26), rgb(34, 38, 44),
                                        rgb(40, 44, 51), this);
    auto* indexHeader = new QHBoxLayout(m_indexHeader);
    indexHeader->setContentsMargins(12, 0, 12, 0);
    // Pushes the toggle to the right end of the segment.
    indexHeader->addStretch(1);
    m_indexToggle = new TitlebarIconButton(QStringLiteral("history.titlebar.toggleSidebar"), QStringLiteral("sidebar.left"),
                                           m_indexHeader);
    // There are two toggles for the same request, because this one disappears with the index
    // header; the one in the meeting segment then takes over.
    connect(m_indexToggle, &QToolButton::clicked, this, &HistoryWorkspaceTitlebar::toggleProductSidebarRequested);
    indexHeader->addWidget(m_indexToggle);
    row->addWidget(m_indexHeader);

    // Meeting segment.
    m_meeting = new TitlebarSegment(QStringLiteral("history.titlebar.meeting"), rgb(25, 28, 34), std::nullopt, std::nullopt, this);
    auto* meeting = new QHBoxLayout(m_meeting);
    meeting->setContentsMargins(14, 0, 14, 0);
    meeting->setSpacing(5);
    m_meetingToggle = new TitlebarIconButton(QStringLiteral("history.titlebar.toggleSidebarInMeeting"), QStringLiteral("sidebar.left"),
                                             m_meeting);
    m_meetingToggle->setAccessibleName(ui("제품 사이드바 접기"));
    connect(m_meetingToggle, &QToolButton::clicked, this, &HistoryWorkspaceTitlebar::toggleProductSidebarRequested);
    meeting->addWidget(m_meetingToggle);
    m_title = new ElidedTitle(m_meeting);
    meeting->addWidget(m_title, 1);
    meeting->addSpacing(10);
    m_copy = new TitlebarIconButton(QStringLiteral("history.titlebar.copy"), QStringLiteral("doc.on.doc"), m_meeting);
    connect(m_copy, &QToolButton::clicked, this, &HistoryWorkspaceTitlebar::copyRequested);
    meeting->addWidget(m_copy);
    m_export = new TitlebarIconButton(QStringLiteral("history.titlebar.export"), QStringLiteral("square.and.arrow.up"), m_meeting);
    m_export->setToolTip(ui("Markdown 내보내기"));
    m_export->setAccessibleName(m_export->toolTip());
    connect(m_export, &QToolButton::clicked, this, &HistoryWorkspaceTitlebar::exportMarkdownRequested);
    meeting->addWidget(m_export);
    m_more = new TitlebarIconButton(QStringLiteral("history.titlebar.more"), QStringLiteral("ellipsis"), m_meeting);
    // A click opens the menu at once instead of acting as a button, so no clicked connection is
    // made for it.
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setAccessibleName(ui("미팅 작업"));
    // The button is the menu's parent and so owns it; setMenu alone doesn't transfer ownership.
    m_menu = new QMenu(m_more);
    m_menu->setObjectName(QStringLiteral("history.titlebar.menu"));
    // The object name is the key menuAction searches by, so it has to match the names used in
    // setState. The signal is passed as a member pointer, and the checked flag of `triggered` is
    // dropped since the signal takes no argument.
    auto add = [this](const char* name, const QString& text, void (HistoryWorkspaceTitlebar::*signal)()) {
        QAction* action = m_menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, signal);
    };
    add("exportToFolder", ui("자동 저장 폴더로 저장"), &HistoryWorkspaceTitlebar::exportToFolderRequested);
    // Emits the same signal as the export button, so both ways lead to one handler.
    add("exportMarkdown", ui("Markdown 파일로…"), &HistoryWorkspaceTitlebar::exportMarkdownRequested);
    add("exportPlainText", ui("텍스트 파일로…"), &HistoryWorkspaceTitlebar::exportPlainTextRequested);
    m_menu->addSeparator();
    add("exportAll", ui("모든 미팅 Markdown으로…"), &HistoryWorkspaceTitlebar::exportAllRequested);
    m_menu->addSeparator();
    add("delete", ui("미팅 삭제…"), &HistoryWorkspaceTitlebar::deleteRequested);
    m_more->setMenu(m_menu);
    meeting->addWidget(m_more);
    row->addWidget(m_meeting, 1);

    // Not part of the row layout; resizeEvent places it, and being created last it starts out
    // above the segments.
    m_bottomLine = new BottomLine(this);
    // Starting widths for the time before the owner sets its own.
    setProductSidebarWidth(HistoryWindowState::expandedColumnWidth);
    setIndexHeaderWidth(HistoryWindowState::indexColumnWidth);
    // Brings the controls in line with the default state. The argument is m_state itself, so the
    // assignment inside copies it onto itself.
    setState(m_state);
}

// Chooses by the state rather than by what is visible, since the index header's visibility depends
// on its width, which is set separately.
QAbstractButton* HistoryWorkspaceTitlebar::sidebarToggle() const {
    return m_state.showsMeetingIndex ? m_indexToggle : m_meetingToggle;
}

// Null for a name that no action of the menu carries.
QAction* HistoryWorkspaceTitlebar::menuAction(const QString& name) const { return m_menu->findChild<QAction*>(name); }

void HistoryWorkspaceTitlebar::setProductSidebarWidth(int width) {
    // A fixed width keeps the layout from stretching the segment; the meeting segment absorbs the
    // difference.
    m_product->setFixedWidth(width);
}

void HistoryWorkspaceTitlebar::setIndexHeaderWidth(int width) {
    m_indexHeaderWidth = width;
    applyIndexHeaderWidth();
}

void HistoryWorkspaceTitlebar::applyIndexHeaderWidth() {
    m_indexHeader->setFixedWidth(m_indexHeaderWidth);
    // At width 0 the segment is hidden, which also takes its toggle out of keyboard navigation.
    m_indexHeader->setVisible(m_indexHeaderWidth > 0);
}

void HistoryWorkspaceTitlebar::setState(const State& state) {
    m_state = state;
    const bool compact = state.isProductSidebarCompact;
    // The compact column has no room for the icon and the name, so both go and the left margin
    // drops from 12 to 0.
    m_icon->setVisible(!compact);
    m_name->setVisible(!compact);
    static_cast<QHBoxLayout*>(m_product->layout())->setContentsMargins(compact ? 0 : 12, 0, 10, 0);

    // The text names what a click will do, not the present state: a compact sidebar offers to
    // expand. The other toggle takes its accessible name from here.
    m_indexToggle->setToolTip(compact ? ui("제품 사이드바 펼치기") : ui("제품 사이드바 접기"));
    m_indexToggle->setAccessibleName(m_indexToggle->toolTip());
    m_meetingToggle->setAccessibleName(m_indexToggle->toolTip());
    m_meetingToggle->setVisible(!state.showsMeetingIndex);

    // The mode's title stands in only when there is no meeting title; an empty title counts as
    // present and shows as empty.
    m_title->setText(state.meetingTitle ? *state.meetingTitle : historyWindowModeTitle(state.mode));
    const bool records = state.mode == HistoryWindowMode::records;
    // Both conditions are needed: a meeting title set while the statistics are shown still leaves
    // the meeting's actions disabled.
    const bool meetingActions = state.meetingTitle.has_value() && records;
    // The symbol, the tooltip and the accessible name change together, so the copied state is seen
    // and read out alike.
    m_copy->setSymbol(state.isCopied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    m_copy->setToolTip(state.isCopied ? ui("복사됨") : ui("미팅 노트 복사"));
    m_copy->setAccessibleName(m_copy->toolTip());
    m_copy->setEnabled(meetingActions);
    m_export->setEnabled(meetingActions);
    // This item disappears when there is no folder to save to, while the others stay in place and
    // are only greyed out.
    menuAction(QStringLiteral("exportToFolder"))->setVisible(state.canExportToFolder);
    for (const char* name : {"exportToFolder", "exportMarkdown", "exportPlainText", "delete"})
        menuAction(QString::fromLatin1(name))->setEnabled(meetingActions);
    // Needs no selected meeting, so it follows canExportAll instead of `meetingActions`.
    menuAction(QStringLiteral("exportAll"))->setEnabled(records && state.canExportAll);
}

void HistoryWorkspaceTitlebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the line on the strip's last pixel row over the full width; raising it again keeps it
    // above the segments.
    m_bottomLine->setGeometry(0, height() - 1, width(), 1);
    m_bottomLine->raise();
}

}  // namespace velunt

/*
 * Builds the widgets that settings pages are assembled from, coloured through palettes, custom
 * painting and one shared style sheet. A page puts groups into the scroll view's column and rows
 * into a group's content layout, and each row takes over the control handed to it. Rows hold state
 * that depends on their size: every resize checks again whether label and control still fit side
 * by side. The remaining widgets are set up once in their constructors and keep no link to any
 * settings.
 */
#include "settings_ui/engines_panel_parts.h"

#include "overlay/velunt_workspace_style.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace velunt::engines_parts {

using namespace VeluntWorkspaceStyle;

namespace {
constexpr int rowSpacing = 24;
constexpr int rowVerticalSpacing = 8;
// Used twice: as the label's minimum width and in the stacking test of relayout(). Both must use
// the same value, or a row would switch layout at a width its label can't match.
constexpr int minimumLabelWidth = 200;
constexpr int maximumControlWidth = 280;
constexpr int maximumColumnWidth = 800;

// Gives the "#rrggbb" form for the style sheet, so QColor(37, 41, 48) becomes "#252930". Alpha is
// dropped: a translucent colour comes out opaque.
QString rgb(const QColor& c) { return c.name(QColor::HexRgb); }
}  // namespace

// Starts from the widget's own palette, so its other colour roles survive. The Window colour alone
// paints nothing on a plain child widget; auto-fill makes Qt draw it before the widget's own
// painting.
void paintBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* makeLabel(const QString& text, double pointSize, QFont::Weight weight, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

PanelScrollView::PanelScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Has no parent here because setWidget() below takes ownership. Its layout is built first, as
    // QScrollArea needs the layout in place when the widget is handed over.
    auto* outer = new QWidget();
    paintBackground(outer, workspaceSurface());
    paintBackground(viewport(), workspaceSurface());
    auto* outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 24, 20);
    m_columnWidget = new QWidget(outer);
    m_columnWidget->setMaximumWidth(maximumColumnWidth);
    m_column = new QVBoxLayout(m_columnWidget);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The column takes the extra width until it reaches its maximum; what is left then falls to
    // the trailing stretch, which keeps the column at the leading edge. With the 24 px right
    // margin, a 700 px wide viewport gives a 676 px column, and from 824 px on it stays at 800.
    outerLayout->addWidget(m_columnWidget, 1, Qt::AlignTop);
    outerLayout->addStretch(0);
    setWidget(outer);
}

PanelGroup::PanelGroup(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 26, 0, 0);
    layout->setSpacing(0);
    m_title = makeLabel(title, 10.5, QFont::DemiBold, QColor(223, 226, 230), this);
    m_title->setObjectName(QStringLiteral("groupTitle"));
    layout->addWidget(m_title);
    layout->addSpacing(14);
    m_content = new QVBoxLayout();
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(0);
    layout->addLayout(m_content);
}

void PanelGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), workspaceControlBorder());
}

// The control must not be null: it is reparented to the row, which then owns it, and is capped at
// 280 px. An empty help text creates no label, so m_help stays null. relayout() comes last because
// it needs the label, the control and the layout.
PanelRow::PanelRow(const QString& title, const QString& help, QWidget* control, QWidget* parent)
    : QWidget(parent), m_control(control) {
    setMinimumHeight(58);
    m_label = new QWidget(this);
    auto* labelLayout = new QVBoxLayout(m_label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(3);
    m_title = makeLabel(title, 10, QFont::Medium, QColor(207, 211, 218), m_label);
    m_title->setObjectName(QStringLiteral("rowTitle"));
    labelLayout->addWidget(m_title);
    if (!help.isEmpty()) {
        m_help = makeLabel(help, 8.5, QFont::Normal, QColor(132, 139, 150), m_label);
        m_help->setObjectName(QStringLiteral("rowHelp"));
        m_help->setWordWrap(true);
        labelLayout->addWidget(m_help);
    }
    m_label->setMinimumWidth(minimumLabelWidth);
    control->setParent(this);
    control->setMaximumWidth(maximumControlWidth);
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    relayout();
}

void PanelRow::relayout() {
    const int controlWidth = m_control->sizeHint().width();
    // Compares the space left beside the label with the control's preferred width. A control that
    // asks for 180 px is stacked below 24 + 200 + 180 = 404 px; at exactly 404 it stays beside the
    // label.
    const bool stacked = width() > 0 && width() - rowSpacing - minimumLabelWidth < controlWidth;
    // Leaves early when the mode is unchanged, so ordinary resizes don't rebuild the layout. The
    // count check lets the first call through, when the layout is still empty although m_stacked
    // already matches. The loop below deletes only layout items; label and control are children of
    // the row and are added again.
    if (stacked == m_stacked && m_layout->count() > 0) return;
    m_stacked = stacked;
    while (m_layout->count() > 0) delete m_layout->takeAt(0);
    if (stacked) {
        m_layout->setDirection(QBoxLayout::TopToBottom);
        m_layout->setSpacing(rowVerticalSpacing);
        m_layout->addWidget(m_label);
        m_layout->addWidget(m_control, 0, Qt::AlignLeft);
    } else {
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_layout->setSpacing(rowSpacing);
        m_layout->addWidget(m_label, 1, Qt::AlignVCenter);
        m_layout->addWidget(m_control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void PanelRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

PanelDivider::PanelDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    paintBackground(this, QColor(37, 41, 48));
}

PanelButton::PanelButton(const QString& text, bool isPrimary, bool isDestructive, QWidget* parent)
    : QAbstractButton(parent), m_primary(isPrimary), m_destructive(isDestructive) {
    setText(text);
    QFont f = font();
    f.setPointSizeF(9);
    f.setWeight(QFont::Medium);
    setFont(f);
    setCursor(Qt::PointingHandCursor);
}

QSize PanelButton::sizeHint() const {
    // The height follows the font but never drops under 32 px: a 16 px font height gives 32, a 25
    // px one gives 35.
    return {fontMetrics().horizontalAdvance(text()) + 22 + 2, std::max(32, fontMetrics().height() + 10)};
}

void PanelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double pressed = isDown() ? 0.72 : 1.0;
    const double alpha = isEnabled() ? 1.0 : 0.45;
    QPainterPath path;
    // The half-pixel inset centres the 1 px outline on whole pixels, so it stays sharp and inside
    // the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // The factors multiply: a primary button is filled at 0.78, pressed at about 0.56 and disabled
    // at about 0.35. The outline below ignores both states. For outline and text, destructive wins
    // over primary, while the fill looks at primary alone.
    painter.fillPath(path, m_primary ? withOpacity(workspaceAccent(), 0.78 * pressed * alpha)
                                     : withOpacity(workspaceControl(), pressed * alpha));
    const QColor outline = m_destructive ? withOpacity(workspaceDanger(), 0.35)
                           : m_primary   ? withOpacity(workspaceAccentBright(), 0.55)
                                         : workspaceControlBorder();
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
    const QColor label = m_destructive ? workspaceDanger() : m_primary ? workspaceTextPrimary() : workspaceAccentBright();
    painter.setPen(withOpacity(label, pressed * alpha));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// Segment rules match push buttons by the object name "segment", so a button without that name
// keeps its usual look. The colours are passed in one arg() call, and their order must follow the
// numbers %1 to %6.
QString controlStyleSheet() {
    return QStringLiteral(
               "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; "
               "min-height: 20px; }"
               "QComboBox QAbstractItemView { background: %1; color: %2; selection-background-color: %4; }"
               "QProgressBar { background: %5; border: 1px solid %3; border-radius: 4px; height: 8px; "
               "max-height: 8px; text-align: center; }"
               "QProgressBar::chunk { background: %4; border-radius: 3px; }"
               "QPushButton#segment { background: %1; color: %6; border: 1px solid %3; padding: 5px 10px; }"
               "QPushButton#segment:checked { background: %4; color: %2; }")
        .arg(rgb(workspaceControl()), rgb(workspaceTextPrimary()), rgb(workspaceControlBorder()),
             rgb(workspaceAccent()), rgb(workspaceInset()), rgb(workspaceTextSecondary()));
}

}  // namespace velunt::engines_parts

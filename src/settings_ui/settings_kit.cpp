/*
 * Provides the widgets that settings panels are stacked from and paints several of them by hand. A
 * panel asks the scroll view for groups and gives each group its controls; the group wraps a
 * control in a row, whose layout puts it beside or below the label. Widths travel down this chain
 * and heights come back up through heightForWidth, so a change of label text has to invalidate the
 * layout above it. Measuring and painting rely on the same fonts and offsets, which must be
 * changed together.
 */
#include "settings_ui/settings_kit.h"

#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace velunt {

using namespace VeluntWorkspaceStyle;

namespace {

const QColor kTitleColor(207, 211, 218);
const QColor kHelpColor(132, 139, 150);
const QColor kGroupTitleColor(223, 226, 230);
const QColor kDividerColor(37, 41, 48);
constexpr double kHelpLineSpacing = 2;
constexpr double kLabelSpacing = 3;

QFont titleFont() { return uiFont(13, QFont::Medium); }
QFont helpFont() { return uiFont(11); }

// Lays `text` out in lines of at most `width` (none: one line per paragraph); returns the height
// and, when `painter` is given, draws it at `origin`.
double layoutHelp(const QString& text, std::optional<double> width, QPainter* painter = nullptr,
                  QPointF origin = {}, double* naturalWidth = nullptr) {
    // Measuring and drawing run through this one loop, so at a given width a label cannot reserve
    // one height and paint another.
    const QFont font = helpFont();
    const QFontMetricsF metrics(font);
    double y = 0;
    double widest = 0;
    // QTextLayout does not break at a newline character, so each paragraph gets a layout of its
    // own.
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    // Shared by all paragraphs, so the gap goes before every line but the very first. Three lines
    // of 14 come to 14 + 2 + 14 + 2 + 14 = 46, wherever the paragraph breaks fall.
    bool first = true;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(width ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        while (true) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // A width below 1 is raised to 1. Without a width the line gets ample room, and its
            // natural width is read afterwards.
            line.setLineWidth(width ? std::max(1.0, *width) : 1e6);
            if (!first) y += kHelpLineSpacing;
            first = false;
            line.setPosition(QPointF(0, y));
            y += line.height();
            widest = std::max(widest, line.naturalTextWidth());
        }
        layout.endLayout();
        if (painter) layout.draw(painter, origin);
    }
    if (naturalWidth) *naturalWidth = widest;
    return y;
}

}  // namespace

// ---- Label ----------------------------------------------------------------------------------

SettingRowLabel::SettingRowLabel(const QString& title, const std::optional<QString>& help, QWidget* parent)
    : QWidget(parent), m_title(title), m_help(help) {
    setObjectName(QStringLiteral("settingRowLabel"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(title);
    if (help) setAccessibleDescription(*help);
}

void SettingRowLabel::setHelp(const std::optional<QString>& help) {
    if (m_help == help) return;
    m_help = help;
    setAccessibleDescription(help.value_or(QString()));
    // The new text may wrap to another height, so the row's layout has to measure again. The
    // repaint is requested separately, because a text of the same size changes no geometry and
    // would otherwise stay undrawn.
    updateGeometry();
    if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->invalidate();
    update();
}

void SettingRowLabel::setTitle(const QString& title) {
    if (m_title == title) return;
    m_title = title;
    setAccessibleName(title);
    updateGeometry();
    if (parentWidget() && parentWidget()->layout()) parentWidget()->layout()->invalidate();
    update();
}

double SettingRowLabel::helpHeight(double width) const {
    if (!m_help) return 0;
    return kLabelSpacing + layoutHelp(*m_help, width);
}

// The natural size, with the help unwrapped; the wider of title and help sets the width. Rounding
// up keeps a lost fraction from forcing an ellipsis.
QSize SettingRowLabel::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    double width = metrics.horizontalAdvance(m_title);
    double height = metrics.height();
    if (m_help) {
        double helpWidth = 0;
        height += kLabelSpacing + layoutHelp(*m_help, std::nullopt, nullptr, {}, &helpWidth);
        width = std::max(width, helpWidth);
    }
    return {int(std::ceil(width)), int(std::ceil(height))};
}

int SettingRowLabel::heightForWidth(int width) const {
    return int(std::ceil(QFontMetricsF(titleFont()).height() + helpHeight(width)));
}

QString SettingRowLabel::displayedTitle() const {
    return QFontMetricsF(titleFont()).elidedText(m_title, Qt::ElideMiddle, width());
}

void SettingRowLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(kTitleColor);
    // drawText places the baseline, so the ascent puts the title's top at 0. The help starts below
    // the title's height plus the gap, the same sum heightForWidth reserves.
    painter.drawText(QPointF(0, metrics.ascent()), displayedTitle());
    if (m_help) {
        painter.setPen(kHelpColor);
        layoutHelp(*m_help, double(width()), &painter, QPointF(0, metrics.height() + kLabelSpacing));
    }
}

// ---- Row ------------------------------------------------------------------------------------

WorkspaceSettingRow::WorkspaceSettingRow(const QString& title, const std::optional<QString>& help, QWidget* control,
                                         QWidget* parent)
    : QWidget(parent), m_label(new SettingRowLabel(title, help, this)), m_control(control),
      m_layout(new WorkspaceSettingRowLayout(this)) {
    setObjectName(QStringLiteral("settingRow"));
    control->setParent(this);
    // Order matters: the layout takes its first item as the label and the second as the control,
    // and it places nothing unless it holds exactly two.
    m_layout->addWidget(m_label);
    m_layout->addWidget(control);
    // As high as its width needs. Not a fixed height: a fixed one caps the row at the height of
    // its side-by-side layout, and a stacked row would be cut off. The destinations end in a
    // stretch, which takes the room below.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WorkspaceSettingRow::setHelp(const std::optional<QString>& help) {
    m_label->setHelp(help);
    m_layout->invalidate();
    updateGeometry();
}

// The label stays the row's first item and changes its text in place: the row's layout keeps
// exactly its two parts.
void WorkspaceSettingRow::setTitle(const QString& title) {
    if (m_label->title() == title) return;
    m_label->setTitle(title);
    m_layout->invalidate();
    updateGeometry();
}

// ---- Divider and group ----------------------------------------------------------------------

WorkspaceSettingsDivider::WorkspaceSettingsDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WorkspaceSettingsDivider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), kDividerColor);
}

WorkspaceSettingsGroup::WorkspaceSettingsGroup(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(title) {
    setObjectName(QStringLiteral("settingsGroup"));
    setAccessibleName(title);
    auto* stack = new QVBoxLayout(this);
    // Must be the font that paintEvent uses, since the top margin is cut to its height. A title 18
    // high gives a margin of 26 + 18 + 14 = 58.
    const QFontMetricsF metrics(uiFont(13.5, QFont::DemiBold));
    // The title is painted; the layout keeps its room: 26 above, the title, 14 below.
    stack->setContentsMargins(0, 26 + int(std::ceil(metrics.height())) + 14, 0, 0);
    stack->setSpacing(0);
    m_content = stack;
    // As high as its rows need at the given width (see the row).
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

WorkspaceSettingRow* WorkspaceSettingsGroup::addRow(const QString& title, const std::optional<QString>& help,
                                                    QWidget* control) {
    auto* row = new WorkspaceSettingRow(title, help, control, this);
    m_content->addWidget(row);
    return row;
}

WorkspaceSettingsDivider* WorkspaceSettingsGroup::addDivider() {
    auto* divider = new WorkspaceSettingsDivider(this);
    m_content->addWidget(divider);
    return divider;
}

void WorkspaceSettingsGroup::addWidget(QWidget* widget) { m_content->addWidget(widget); }

void WorkspaceSettingsGroup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), workspaceControlBorder());
    const QFont font = uiFont(13.5, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(kGroupTitleColor);
    painter.drawText(QPointF(0, 26 + QFontMetricsF(font).ascent()), m_title);
}

// ---- Scroll container -----------------------------------------------------------------------

WorkspaceSettingsScrollView::WorkspaceSettingsScrollView(QWidget* parent) : QScrollArea(parent) {
    // The style sheet below selects this name, as well as settingsOuter and settingsContent, so
    // renaming one of these widgets drops its background rule.
    setObjectName(QStringLiteral("settingsScroll"));
    setStyleSheet(settingsStyleSheet() +
                  QStringLiteral("QScrollArea#settingsScroll { background: rgb(25,28,34); }"
                                 "QWidget#settingsOuter, QWidget#settingsContent { background: transparent; }"));
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(25, 28, 34));
    dark.setColor(QPalette::Base, QColor(25, 28, 34));
    setPalette(dark);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);

    // Paints the destination's ground itself, whatever style sheets the host window sets.
    struct Ground : QWidget {
        void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(25, 28, 34)); }
    };
    auto* outer = new Ground();
    outer->setObjectName(QStringLiteral("settingsOuter"));
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 24, 20);
    row->setSpacing(0);
    m_content = new QWidget(outer);
    m_content->setObjectName(QStringLiteral("settingsContent"));
    // In a viewport 1000 wide, 976 remain beside the trailing margin: the content stops at 800 and
    // 176 stay empty. Below the cap, the stretch factors of 1000 to 1 leave the content nearly the
    // full width.
    m_content->setMaximumWidth(maximumContentWidth);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    m_content->setSizePolicy(policy);
    m_stack = new QVBoxLayout(m_content);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->setSpacing(0);
    // The content takes the width up to its cap; what is left stays empty on the trailing side.
    row->addWidget(m_content, 1000);
    row->addStretch(1);
    // Comes last because QScrollArea wants the layout in place before it takes the widget. It also
    // takes ownership, which is why the outer widget was created without a parent.
    setWidget(outer);
}

WorkspaceSettingsGroup* WorkspaceSettingsScrollView::addGroup(const QString& title) {
    // Groups line up in the order of the calls, so a panel's closing stretch has to be added after
    // its last group.
    auto* group = new WorkspaceSettingsGroup(title, m_content);
    m_stack->addWidget(group);
    return group;
}

// ---- Button ---------------------------------------------------------------------------------

QColor WorkspaceSettingsButtonStyle::foreground(bool pressed) const {
    // Destructive is tested before primary, here and in outline(), while fill() looks at primary
    // alone: a button with both flags shows danger-coloured text and border on the primary fill.
    const QColor base = isDestructive ? workspaceDanger() : isPrimary ? workspaceTextPrimary() : workspaceAccentBright();
    return withOpacity(base, pressed ? 0.72 : 1.0);
}

QColor WorkspaceSettingsButtonStyle::fill(bool pressed) const {
    const QColor base = isPrimary ? withOpacity(workspaceAccent(), 0.78) : workspaceControl();
    return withOpacity(base, pressed ? 0.72 : 1.0);
}

QColor WorkspaceSettingsButtonStyle::outline() const {
    if (isDestructive) return withOpacity(workspaceDanger(), 0.35);
    if (isPrimary) return withOpacity(workspaceAccentBright(), 0.55);
    return workspaceControlBorder();
}

QSize WorkspaceSettingsButtonStyle::sizeFor(const QString& text) const {
    const QFontMetricsF metrics(uiFont(12, QFont::Medium));
    // Measured with the font that paint() uses. The 22 leave 11 on either side of the centred
    // text, so a text 60.3 wide gives 61 + 22 = 83; the height does not go below 32.
    return {int(std::ceil(metrics.horizontalAdvance(text))) + 22, std::max(32, int(std::ceil(metrics.height())))};
}

void WorkspaceSettingsButtonStyle::paint(QPainter& painter, const QRectF& rect, const QString& text,
                                         bool pressed) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen 1 wide straddles its path by half a unit. Moving the path in by 0.5 keeps the stroke
    // on whole pixels and inside the rectangle, where the widget's edge would otherwise cut off
    // its outer half.
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    path.addRoundedRect(shape, 8, 8);
    painter.fillPath(path, fill(pressed));
    painter.setPen(QPen(outline(), 1));
    painter.drawPath(path);
    painter.setFont(uiFont(12, QFont::Medium));
    painter.setPen(foreground(pressed));
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

WorkspaceSettingsButton::WorkspaceSettingsButton(const QString& text, WorkspaceSettingsButtonStyle style,
                                                 QWidget* parent)
    : QAbstractButton(parent), m_style(style) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WorkspaceSettingsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A button that cannot be pressed now (nothing typed to save, no key to delete) is dimmed,
    // so that it does not look like one that can.
    if (!isEnabled()) painter.setOpacity(0.4);
    m_style.paint(painter, QRectF(rect()), text(), isDown());
}

bool WorkspaceSettingsButton::hitButton(const QPoint& pos) const {
    // Matches the rounding of the painted shape, so a click in the clear area outside a corner
    // does not press the button.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 8, 8);
    return path.contains(pos);
}

// ---- Toggle ---------------------------------------------------------------------------------

SettingsToggle::SettingsToggle(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    painter.setPen(QPen(isChecked() ? workspaceAccent() : workspaceControlBorder(), 1));
    painter.setBrush(isChecked() ? workspaceAccent() : workspaceControl());
    painter.drawRoundedRect(track, radius, radius);
    // At 36 by 20 the inset track is 19 high, so the knob is 19 - 4 = 15 across. Its left edge
    // lies at 0.5 + 2 = 2.5 when off and at 35.5 - 2 - 15 = 18.5 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? QColor(244, 245, 247) : QColor(166, 171, 181));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// ---- Picker ---------------------------------------------------------------------------------

SettingsPicker::SettingsPicker(const QString& accessibleName, QList<Option> options, QWidget* parent)
    : QComboBox(parent) {
    setAccessibleName(accessibleName);
    // This is the class constant 240, which hides QWidget::width() inside the class.
    setFixedWidth(width);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The popup's frame around the list is its own window: on X11 it kept the light window colour
    // in strips above and below the list, whatever the picker's style sheet said.
    view()->parentWidget()->setStyleSheet(QStringLiteral("background: rgb(31,35,42);"));
    // The code goes into the entry's user data, where findData and itemData look it up; the list
    // shows just the name.
    for (const Option& option : options) addItem(option.name, option.code);
    // Adding the first entry makes a combo box select it. Clearing that leaves the field empty
    // until setCurrentCode runs, instead of showing a choice nobody made.
    setCurrentIndex(-1);
    // Qt emits activated for a user's pick and not for setCurrentIndex, which is what separates a
    // choice from a refresh. It also comes when the current entry is picked again, so onChosen can
    // receive the code already in use.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index < 0) return;
        if (onChosen) onChosen(itemData(index).toString());
    });
}

void SettingsPicker::setCurrentCode(const QString& code) {
    // The block keeps currentIndexChanged from reaching listeners during a refresh. An unknown
    // code makes findData return -1, which clears the current entry.
    const QSignalBlocker block(this);
    setCurrentIndex(findData(code));
}

std::optional<QString> SettingsPicker::currentCode() const {
    if (currentIndex() < 0) return std::nullopt;
    return itemData(currentIndex()).toString();
}

void SettingsPicker::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // The style's edit field leaves out the drop-down part, so the text is shortened to the room
    // it really has before the label is drawn.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool SettingsPicker::choose(const QString& code) {
    const int index = findData(code);
    if (index < 0) return false;
    // The index is set before the signal goes out, so currentCode() already gives the new code
    // inside onChosen. setCurrentIndex does not emit activated, hence the explicit emit that
    // reaches the constructor's handler.
    setCurrentIndex(index);
    emit activated(index);
    return true;
}

QString settingsStyleSheet() {
    // The slider handle is 14 high on a groove of 4: the margin of -5 above and below lets it
    // stick out, as 4 + 5 + 5 = 14.
    return QStringLiteral(
        "QComboBox { background: rgb(31,35,42); color: rgb(223,226,230); border: 1px solid rgb(48,52,60);"
        " border-radius: 7px; padding: 5px 10px; min-height: 20px; }"
        "QComboBox::drop-down { border: none; width: 20px; }"
        "QComboBox QAbstractItemView { background: rgb(31,35,42); color: rgb(223,226,230);"
        " selection-background-color: rgb(38,58,96); border: 1px solid rgb(48,52,60); }"
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }"
        "QScrollBar::handle:vertical { background: rgb(48,52,60); border-radius: 4px; min-height: 30px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"
        "QSlider::groove:horizontal { height: 4px; background: rgb(48,52,60); border-radius: 2px; }"
        "QSlider::sub-page:horizontal { background: rgb(92,145,255); border-radius: 2px; }"
        "QSlider::handle:horizontal { background: rgb(244,245,247); width: 14px; height: 14px;"
        " margin: -5px 0; border-radius: 7px; }"
        "QToolTip { background: rgb(31,35,42); color: rgb(223,226,230); border: 1px solid rgb(48,52,60); }");
}

}  // namespace velunt

/*
 * Shows the meetings that pass a search text and a filter chip as a list under date headings, and
 * reports what the user picks. Control runs through refilter: new meetings, typed text or a chip
 * click lead there, where a fresh MeetingIndex filters and groups the records and the model
 * flattens the groups into rows. The delegate then paints each row from the model's roles alone. A
 * pick travels outward as a signal and comes back as a selection through setSelection, so a click
 * by itself marks nothing as selected.
 */
#include "history_window/meeting_index_column.h"

#include "history/meeting.h"
#include "history_window/history_window_widgets.h"
#include "overlay/overlay_icon.h"

#include <QAction>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velunt {

namespace {

// Looks the text up under the column's translation context; translate returns the source text
// itself when no translation is installed. Texts of rows and chips use other contexts, so they are
// not routed through here.
QString ui(const char* text) { return QCoreApplication::translate("MeetingIndexColumn", text); }

// The inset is applied while painting and not as a view margin, so the item still spans the full
// width and a click beside the rounded box still hits the row.
constexpr int listInset = 8;
// The gap belongs to the item's height: sizeHint adds it and paint takes it off the bottom, so the
// two must use the same constant.
constexpr int rowSpacing = 2;

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
}

}  // namespace

// MARK: model

void MeetingIndexListModel::setGroups(const std::vector<MeetingDateGroup>& groups, const MeetingIndex& index) {
    // The reset brackets must enclose the whole rebuild, since views may not read rows while they
    // change. A reset also drops the view's current index, which is why currentRow can fall back
    // to the selected meeting.
    beginResetModel();
    m_rows.clear();
    for (const MeetingDateGroup& group : groups) {
        // A heading is a row whose meeting stays null; that null is the test for headings
        // everywhere in the model. Two groups of 2 and 1 meetings give 5 rows, with headings at 0
        // and 3.
        m_rows.push_back(Row{group.title});
        for (Meeting* meeting : group.meetings) {
            Row row;
            // The texts are computed once per rebuild and kept in the row, so painting doesn't go
            // back to the record. A changed title or a new day shows up after the next setGroups,
            // not before.
            row.meeting = meeting;
            row.id = meeting->persistentModelID();
            row.title = meeting->title();
            row.timeText = index.timeText(*meeting);
            row.durationText = MeetingIndex::durationText(*meeting);
            row.hasTranslation = MeetingIndex::hasTranslation(*meeting);
            row.accessibleText = index.accessibilityText(*meeting);
            m_rows.push_back(std::move(row));
        }
    }
    endResetModel();
}

void MeetingIndexListModel::setSelection(const std::optional<PersistentIdentifier>& id) {
    if (m_selection == id) return;
    m_selection = id;
    // The whole range is announced because both the row that loses the mark and the one that gains
    // it must repaint. An empty model has no valid first and last index to send.
    if (!m_rows.empty()) emit dataChanged(index(0), index(rowCount() - 1), {isSelectedRole});
}

int MeetingIndexListModel::rowCount(const QModelIndex& parent) const {
    // A list has no child rows, so a valid parent must answer 0.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

// Accepts any number, including the -1 that an invalid index or a failed search yields, and
// answers null for headings too. Callers therefore use one null check for "no meeting here".
Meeting* MeetingIndexListModel::meetingAt(int row) const {
    if (row < 0 || row >= rowCount()) return nullptr;
    return m_rows[static_cast<std::size_t>(row)].meeting;
}

int MeetingIndexListModel::selectedRow() const {
    // Finds the row by id and not by a stored row number, so the answer stays right after a
    // rebuild has moved or removed the meeting.
    if (!m_selection) return -1;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].meeting && m_rows[i].id == *m_selection) return static_cast<int>(i);
    return -1;
}

QVariant MeetingIndexListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Row& row = m_rows[static_cast<std::size_t>(index.row())];
    // The meeting is tested first because a heading carries a default-constructed id, which must
    // not take part in the comparison.
    const bool selected = row.meeting && m_selection && row.id == *m_selection;
    switch (role) {
    case Qt::DisplayRole: return row.meeting ? row.title : row.heading;
    case Qt::AccessibleTextRole: return row.meeting ? row.accessibleText : row.heading;
    case Qt::AccessibleDescriptionRole:
        return selected ? QCoreApplication::translate("MeetingRowView", "선택됨") : QString();
    case isHeadingRole: return row.meeting == nullptr;
    // The pointer is stored as void*, so a reader has to take it out as void* and cast it back to
    // Meeting*.
    case meetingRole: return QVariant::fromValue(static_cast<void*>(row.meeting));
    case timeTextRole: return row.timeText;
    case hasTranslationRole: return row.hasTranslation;
    case durationTextRole: return row.durationText;
    case isSelectedRole: return selected;
    default: return {};
    }
}

// MARK: delegate

QSize MeetingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // These sums mirror the offsets in paint and must change together with them. With a title font
    // 17 high and a small font 14 high, a meeting row is 9 + 17 + 5 + 14 + 9 + 2 = 56.
    const int width = option.rect.width();
    if (index.data(MeetingIndexListModel::isHeadingRole).toBool())
        return QSize(width, 11 + QFontMetrics(uiFont(10.5, QFont::DemiBold)).height() + 5 + rowSpacing);
    const int title = QFontMetrics(uiFont(12.5, QFont::DemiBold)).height();
    const int line = QFontMetrics(uiFont(10.5)).height();
    return QSize(width, 9 + title + 5 + line + 9 + rowSpacing);
}

// Draws the row completely without calling the base delegate, so no style selection or focus frame
// appears on top. The order matters: background, focus ring, then the duration, whose width
// decides how much is left for the title and the time line.
void MeetingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF rect = QRectF(option.rect).adjusted(listInset, 0, -listInset, -rowSpacing);
    if (index.data(MeetingIndexListModel::isHeadingRole).toBool()) {
        painter->setFont(uiFont(10.5, QFont::DemiBold));
        painter->setPen(rgb(115, 121, 132));
        painter->drawText(rect.adjusted(7, 11, -7, -5), Qt::AlignLeft | Qt::AlignTop, index.data().toString());
        // The early return needs its own restore to balance the save above.
        painter->restore();
        return;
    }
    const bool selected = index.data(MeetingIndexListModel::isSelectedRole).toBool();
    const bool hovering = option.state & QStyle::State_MouseOver;
    // Selection wins over hovering, so the selected row keeps its colour under the mouse.
    if (selected) fillRounded(*painter, rect, 9, rgb(45, 50, 58));
    else if (hovering) fillRounded(*painter, rect, 9, rgb(26, 30, 36));
    // The keyboard's row, while the list has the focus.
    if ((option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active)) {
        QPainterPath ring;
        // The half-pixel inset puts the centre of the one-pixel pen on pixel centres, which keeps
        // straight edges sharp and inside the row.
        ring.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
        painter->setPen(QPen(rgb(92, 145, 255), 1));
        painter->drawPath(ring);
    }

    const QRectF content = rect.adjusted(10, 9, -10, -9);
    double right = content.right();
    const QString duration = index.data(MeetingIndexListModel::durationTextRole).toString();
    const QFont small = uiFont(10.5);
    if (!duration.isEmpty()) {
        painter->setFont(small);
        painter->setPen(selected ? rgb(169, 176, 187) : rgb(116, 123, 133));
        const double w = QFontMetricsF(small).horizontalAdvance(duration);
        painter->drawText(QRectF(right - w, content.top(), w, content.height()), Qt::AlignVCenter | Qt::AlignRight,
                          duration);
        // The duration is never shortened; the texts on the left give way instead. With content
        // 254 wide and a duration 30 wide, 254 - 30 - 9 - 4 = 211 remains for them. The clamp
        // below keeps a very narrow row from giving a negative width.
        right -= w + 9;
    }
    const double textWidth = std::max(0.0, right - content.left() - 4);
    const QFont titleFont = uiFont(12.5, QFont::DemiBold);
    const QFontMetricsF titleMetrics(titleFont);
    painter->setFont(titleFont);
    painter->setPen(selected ? QColor(Qt::white) : rgb(231, 233, 237));
    painter->drawText(QRectF(content.left(), content.top(), textWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, textWidth));

    painter->setFont(small);
    const QFontMetricsF smallMetrics(small);
    const QRectF line(content.left(), content.top() + titleMetrics.height() + 5, textWidth, smallMetrics.height());
    const QString time = index.data(MeetingIndexListModel::timeTextRole).toString();
    painter->setPen(rgb(133, 139, 149));
    const QString shownTime = smallMetrics.elidedText(time, Qt::ElideRight, line.width());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, shownTime);
    if (index.data(MeetingIndexListModel::hasTranslationRole).toBool()) {
        // The mark follows the time as it is actually shown, so the measure is taken from the
        // elided text.
        double x = line.left() + smallMetrics.horizontalAdvance(shownTime) + 6;
        const QString dot = QStringLiteral("·");
        const QString mark = QCoreApplication::translate("MeetingRowView", "번역 있음");
        // Dot and mark are drawn together or not at all, never elided. A time 80 wide, a dot 4
        // wide and a mark 40 wide need 80 + 6 + 4 + 6 + 40 = 136 of the line.
        if (x + smallMetrics.horizontalAdvance(dot) + 6 + smallMetrics.horizontalAdvance(mark) <= line.right()) {
            painter->setPen(rgb(48, 52, 60));
            painter->drawText(QRectF(x, line.top(), line.right() - x, line.height()), Qt::AlignLeft | Qt::AlignVCenter, dot);
            x += smallMetrics.horizontalAdvance(dot) + 6;
            painter->setPen(rgb(166, 184, 223));
            painter->drawText(QRectF(x, line.top(), line.right() - x, line.height()), Qt::AlignLeft | Qt::AlignVCenter, mark);
        }
    }
    painter->restore();
}

// MARK: chip

MeetingFilterButton::MeetingFilterButton(MeetingIndexFilter filter, QWidget* parent)
    : QAbstractButton(parent), m_filter(filter) {
    setObjectName(QStringLiteral("history.filter.") + meetingIndexFilterRawValue(filter));
    setText(meetingIndexFilterTitle(filter));
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(text());
}

// refilter calls this for every chip on each run, so the early return limits repaints and
// accessibility updates to chips whose state changes.
void MeetingFilterButton::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    setAccessibleDescription(selected ? QCoreApplication::translate("MeetingFilterButton", "선택됨") : QString());
    update();
}

QSize MeetingFilterButton::sizeHint() const {
    // The 18 is the horizontal padding; the extra 1 makes up for the fraction that int() cuts off.
    // A text 30.4 wide gives 30 + 18 + 1 = 49.
    return QSize(int(QFontMetricsF(uiFont(10.5, QFont::Medium)).horizontalAdvance(text())) + 18 + 1, 25);
}

void MeetingFilterButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MeetingFilterButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void MeetingFilterButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_selected) fillRounded(painter, rect(), 7, rgb(36, 54, 84));
    else if (m_hovering) fillRounded(painter, rect(), 7, rgb(32, 36, 42));
    painter.setFont(uiFont(10.5, QFont::Medium));
    painter.setPen(m_selected ? rgb(219, 230, 255) : rgb(114, 120, 132));
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// MARK: column

MeetingIndexColumn::MeetingIndexColumn(std::function<MeetingIndex()> makeIndex, QWidget* parent)
    : QWidget(parent), m_makeIndex(std::move(makeIndex)) {
    setObjectName(QStringLiteral("history.index"));
    setFixedWidth(columnWidth);
    auto* layout = new QVBoxLayout(this);
    // One pixel stays free on both sides, so that the child widgets don't cover the edge lines
    // drawn in paintEvent.
    layout->setContentsMargins(1, 0, 1, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout();
    header->setContentsMargins(15, 20, 15, 13);
    header->setSpacing(0);
    auto* titleLine = new QHBoxLayout();
    auto* title = new QLabel(ui("미팅 노트"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(uiFont(19, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: rgb(243,244,246)"));
    titleLine->addWidget(title, 0, Qt::AlignBaseline);
    titleLine->addStretch();
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setFont(uiFont(11));
    m_count->setStyleSheet(QStringLiteral("color: rgb(114,120,132)"));
    titleLine->addWidget(m_count, 0, Qt::AlignBaseline);
    header->addLayout(titleLine);
    header->addSpacing(14);

    m_searchBox = new QWidget(this);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setFixedHeight(34);
    auto* searchLine = new QHBoxLayout(m_searchBox);
    // The text starts at 30, clear of the icon that eventFilter paints from x = 10 to 23.
    searchLine->setContentsMargins(10 + 12 + 8, 0, 10, 0);
    searchLine->setSpacing(8);
    m_search = new QLineEdit(m_searchBox);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(ui("미팅 검색"));
    m_search->setFrame(false);
    m_search->setFont(uiFont(12));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: rgb(244,245,247); }"));
    QPalette palette = m_search->palette();
    palette.setColor(QPalette::PlaceholderText, rgb(114, 120, 132));
    m_search->setPalette(palette);
    m_search->installEventFilter(this);
    // refilter uses the list, the model and the empty state, which are created further down.
    // Nothing may change the search text inside the constructor before they exist.
    connect(m_search, &QLineEdit::textChanged, this, &MeetingIndexColumn::refilter);
    searchLine->addWidget(m_search, 1);
    auto* hint = new QLabel(QStringLiteral("Ctrl K"), m_searchBox);
    hint->setFont(uiFont(10));
    hint->setStyleSheet(QStringLiteral("color: rgb(119,125,135)"));
    searchLine->addWidget(hint);
    m_searchBox->installEventFilter(this);
    header->addWidget(m_searchBox);
    header->addSpacing(11);

    auto* chips = new QHBoxLayout();
    chips->setSpacing(5);
    for (MeetingIndexFilter filter : allMeetingIndexFilters()) {
        auto* chip = new MeetingFilterButton(filter, this);
        // The chip doesn't mark itself on a click; setFilter stores the choice and refilter
        // derives the state of every chip from it, so exactly the matching chip is lit.
        connect(chip, &QAbstractButton::clicked, this, [this, filter] { setFilter(filter); });
        chips->addWidget(chip);
        m_chips << chip;
    }
    chips->addStretch();
    header->addLayout(chips);
    layout->addLayout(header);

    m_model = new MeetingIndexListModel(this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("history.index.list"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new MeetingRowDelegate(m_list));
    // The view's own selection is switched off because the selected row comes from the model's
    // isSelectedRole. The current index still works and serves the keyboard.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    // Headings and meeting rows differ in height, so the view must ask for the size of each item.
    m_list->setUniformItemSizes(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are reached with the keyboard: the arrows move through the meetings and choose them,
    // Return chooses the current row, Delete asks to delete it.
    m_list->setFocusPolicy(Qt::StrongFocus);
    m_list->installEventFilter(this);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setContentsMargins(0, 0, 0, 12);
    m_list->setStyleSheet(QStringLiteral("QListView { background: rgb(18,21,26); border: none; }") +
                          workspaceScrollBarStyle());
    // Headings give no meeting and are ignored. For a meeting the current index is set before the
    // signal, so the arrow keys go on from the clicked row.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (Meeting* meeting = m_model->meetingAt(index.row())) {
            m_list->setCurrentIndex(index);
            emit meetingChosen(meeting->persistentModelID());
        }
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &MeetingIndexColumn::showContextMenu);
    layout->addWidget(m_list, 1);

    m_empty = new QWidget(this);
    auto* empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(20, 38, 20, 0);
    empty->setSpacing(7);
    m_emptyTitle = new QLabel(m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyTitle->setFont(uiFont(12, QFont::Medium));
    m_emptyTitle->setStyleSheet(QStringLiteral("color: rgb(166,171,181)"));
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    empty->addWidget(m_emptyTitle);
    m_emptyDescription = new QLabel(m_empty);
    m_emptyDescription->setObjectName(QStringLiteral("emptyDescription"));
    m_emptyDescription->setFont(uiFont(10.5));
    m_emptyDescription->setStyleSheet(QStringLiteral("color: rgb(114,120,132)"));
    m_emptyDescription->setAlignment(Qt::AlignCenter);
    m_emptyDescription->setWordWrap(true);
    empty->addWidget(m_emptyDescription);
    empty->addStretch();
    layout->addWidget(m_empty, 1);

    auto* focus = new QAction(ui("미팅 검색 포커스"), this);
    focus->setShortcut(QKeySequence(QStringLiteral("Ctrl+K")));
    // Window context lets the shortcut work wherever the focus is in the same window; the action
    // must be added to this widget for that.
    focus->setShortcutContext(Qt::WindowShortcut);
    connect(focus, &QAction::triggered, this, &MeetingIndexColumn::focusSearch);
    addAction(focus);

    // Brings the count, the chips and the empty state in line before the first meetings arrive. It
    // calls makeIndex, so the function passed in must already be callable during construction.
    refilter();
}

// The records are borrowed, not owned. The same pointers go on into m_filtered and the model's
// rows, so they must stay valid until another call replaces them.
void MeetingIndexColumn::setMeetings(std::vector<Meeting*> meetings) {
    m_meetings = std::move(meetings);
    refilter();
}

// The id is kept here as well as in the model, even if its row is filtered out at the moment. The
// mark returns with the row once the meeting passes again.
void MeetingIndexColumn::setSelection(const std::optional<PersistentIdentifier>& id) {
    m_selection = id;
    m_model->setSelection(id);
}

// Choosing the filter that is already active still runs refilter, which picks up the current time.
void MeetingIndexColumn::setFilter(MeetingIndexFilter filter) {
    m_filter = filter;
    refilter();
}

void MeetingIndexColumn::focusSearch() { m_search->setFocus(Qt::ShortcutFocusReason); }

MeetingFilterButton* MeetingIndexColumn::chip(MeetingIndexFilter filter) const {
    for (auto* chip : m_chips)
        if (chip->filter() == filter) return chip;
    return nullptr;
}

QString MeetingIndexColumn::countText() const { return m_count->text(); }
// isHidden reports the flag set by refilter. isVisible would also be false while the window itself
// isn't shown, and the text would then be missing.
QString MeetingIndexColumn::emptyTitle() const { return m_empty->isHidden() ? QString() : m_emptyTitle->text(); }
QString MeetingIndexColumn::emptyDescription() const {
    return m_empty->isHidden() ? QString() : m_emptyDescription->text();
}

// Rebuilds everything the column shows from the meetings, the search text and the filter. One
// index serves the whole pass, so the filter, the headings and the time texts agree on the same
// now.
void MeetingIndexColumn::refilter() {
    const MeetingIndex index = m_makeIndex();
    m_filtered = index.filteredMeetings(m_meetings, m_search->text(), m_filter);
    m_count->setText(QCoreApplication::translate("MeetingIndexColumn", "%n개", nullptr, int(m_filtered.size())));
    for (auto* chip : m_chips) chip->setSelected(chip->filter() == m_filter);
    // The scroll value is read before the model reset and written back afterwards; the scroll bar
    // clamps it to its range if the list has become shorter.
    const int scroll = m_list->verticalScrollBar()->value();
    m_model->setGroups(index.groups(m_filtered), index);
    m_model->setSelection(m_selection);
    m_list->verticalScrollBar()->setValue(scroll);
    const bool empty = m_filtered.empty();
    // List and empty state share the same place in the layout, so exactly one of them is shown.
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    // An empty store and a search without hits need different advice, so the test is on all
    // meetings and not on the filtered ones.
    if (m_meetings.empty()) {
        m_emptyTitle->setText(ui("저장된 미팅이 없습니다"));
        m_emptyDescription->setText(ui("기록을 시작하면 여기에 표시됩니다."));
    } else {
        m_emptyTitle->setText(ui("검색 결과가 없습니다"));
        m_emptyDescription->setText(ui("다른 제목이나 필터를 사용해 보세요."));
    }
}

void MeetingIndexColumn::showContextMenu(const QPoint& position) {
    // The position is in viewport coordinates. Blank space yields an invalid index with row -1, so
    // it opens no menu, and neither does a heading.
    Meeting* meeting = m_model->meetingAt(m_list->indexAt(position).row());
    if (!meeting) return;
    QMenu menu(this);
    QAction* remove = menu.addAction(QCoreApplication::translate("MeetingListView", "삭제"));
    QPointer<MeetingIndexColumn> self(this);
    // exec runs its own event loop and returns null when the menu is dismissed. The pointer to the
    // column is therefore tested after it returns and before the signal is sent.
    if (menu.exec(m_list->viewport()->mapToGlobal(position)) == remove && self) emit deleteRequested(meeting);
}

// The current index can be missing after a model reset, or rest on a heading. In both cases the
// selected meeting's row takes over, or -1 if that isn't listed.
int MeetingIndexColumn::currentRow() const {
    const int current = m_list->currentIndex().row();
    if (m_model->meetingAt(current)) return current;
    return m_model->selectedRow();
}

// Returns true for the keys it handles, even if nothing moved, so the list view doesn't apply its
// own navigation, which would stop on headings.
bool MeetingIndexColumn::handleListKey(QKeyEvent* event) {
    const int rows = m_model->rowCount();
    const int current = currentRow();
    auto moveTo = [this](int row) {
        // A search that found nothing arrives as -1 and ends here, so Up on the first meeting and
        // Down on the last leave everything as it is.
        if (!m_model->meetingAt(row)) return;
        const QModelIndex index = m_model->index(row);
        m_list->setCurrentIndex(index);
        m_list->scrollTo(index);
        emit meetingChosen(m_model->meetingAt(row)->persistentModelID());
    };
    // The next meeting row from `from` in `step` direction (headings are passed over).
    auto next = [&](int from, int step) {
        // The start row itself is not examined. With headings at 0 and 2 and meetings at 1 and 3,
        // next(1, 1) gives 3 and next(1, -1) gives -1. Starting from -1 or from rows scans the
        // whole list from its edge.
        for (int row = from + step; row >= 0 && row < rows; row += step)
            if (m_model->meetingAt(row)) return row;
        return -1;
    };
    switch (event->key()) {
    case Qt::Key_Down:
        moveTo(current < 0 ? next(-1, 1) : next(current, 1));
        return true;
    case Qt::Key_Up:
        // Without a row to start from, Up goes to the first meeting just as Down does.
        moveTo(current < 0 ? next(-1, 1) : next(current, -1));
        return true;
    case Qt::Key_Home:
        moveTo(next(-1, 1));
        return true;
    case Qt::Key_End:
        moveTo(next(rows, -1));
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        moveTo(current < 0 ? next(-1, 1) : current);
        return true;
    case Qt::Key_Delete:
        if (Meeting* meeting = m_model->meetingAt(current)) emit deleteRequested(meeting);
        return true;
    default:
        return false;
    }
}

bool MeetingIndexColumn::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress && handleListKey(static_cast<QKeyEvent*>(event)))
        return true;
    // The border colour depends on the field's focus, but the box is a different widget and has to
    // be told to repaint.
    if (watched == m_search && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_searchBox->update();
    if (watched == m_searchBox && event->type() == QEvent::Paint) {
        QPainter painter(m_searchBox);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(m_searchBox->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, rgb(17, 20, 25));
        painter.setPen(QPen(m_search->hasFocus() ? rgb(92, 145, 255) : rgb(45, 50, 58), 1));
        painter.drawPath(path);
        paintHistoryIcon(painter, QRectF(10, (m_searchBox->height() - 13) / 2.0, 13, 13),
                         QStringLiteral("magnifyingglass"), rgb(114, 120, 132));
        // Returning true replaces the box's own painting. The line edit and the hint are child
        // widgets and still paint themselves on top.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MeetingIndexColumn::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(18, 21, 26));
    painter.fillRect(QRect(0, 0, 1, height()), rgb(34, 38, 44));
    painter.fillRect(QRect(width() - 1, 0, 1, height()), rgb(40, 44, 51));
}

}  // namespace velunt

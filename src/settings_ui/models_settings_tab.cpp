/*
 * Builds the models tab and its rows, and keeps them in step with the model manager and the
 * settings. A press in a row runs a callback that only calls the manager or changes a setting; the
 * row itself changes later, when a signal makes the tab build a fresh view model and hand it to
 * setModel(). Switching the category, or a changed list of Whisper models, destroys the category's
 * widgets and builds them anew, while other changes update the rows in place. Each row creates the
 * controls for all its states once and shows one set at a time. Its name and detail text are
 * measured and painted by the same helpers, so the height a layout reserves matches what is drawn.
 */
#include "settings_ui/models_settings_tab.h"

#include "models/model_manager.h"
#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"
#include "settings/app_settings.h"
#include "settings_ui/settings_kit.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velunt {

using namespace VeluntWorkspaceStyle;

namespace {

// Uses the same translation context as the view model's texts, so the words of a row are found in
// one place whichever class asks for them.
QString rowTr(const char* text) { return QCoreApplication::translate("WorkspaceModelRow", text); }

const QColor kNameColor(207, 211, 218);
const QColor kDetailColor(132, 139, 150);

// Measuring and painting both take their fonts from these functions. A font changed in only one of
// the two places would make elision, badge position and row height disagree with the drawing.
QFont nameFont() { return uiFont(13, QFont::Medium); }
QFont badgeFont() { return uiFont(10.5, QFont::DemiBold); }
QFont detailFont() { return uiFont(11); }

// Progress bars and the category segments, in the settings' dark look.
QString controlStyleSheet() {
    // HexRgb writes #rrggbb and drops the alpha channel, so a translucent colour would come out
    // opaque here.
    const auto rgb = [](const QColor& c) { return c.name(QColor::HexRgb); };
    // The placeholders are numbered by argument and not by position: %1 control, %2 primary text,
    // %3 border, %4 accent, %5 inset, %6 secondary text. Keep the argument order when a rule is
    // added.
    return QStringLiteral("QProgressBar { background: %5; border: 1px solid %3; border-radius: 4px; height: 8px;"
                          " max-height: 8px; text-align: center; }"
                          "QProgressBar::chunk { background: %4; border-radius: 3px; }"
                          "QPushButton#segment { background: %1; color: %6; border: 1px solid %3; padding: 5px 10px; }"
                          "QPushButton#segment:checked { background: %4; color: %2; }")
        .arg(rgb(workspaceControl()), rgb(workspaceTextPrimary()), rgb(workspaceControlBorder()), rgb(workspaceAccent()),
             rgb(workspaceInset()), rgb(workspaceTextSecondary()));
}

QLabel* makeLabel(const QString& text, double pixelSize, QFont::Weight weight, const QColor& color, QWidget* parent) {
    // The parent may be null when the label goes into hstack() or a settings row, which places it
    // in a parent later.
    auto* label = new QLabel(text, parent);
    label->setFont(uiFont(pixelSize, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The green dot of the model in use.
class StatusDot : public QWidget {
public:
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(workspaceSuccess());
        painter.drawEllipse(rect());
    }
};

QProgressBar* makeBusyIndicator(QWidget* parent) {
    auto* busy = new QProgressBar(parent);
    // An empty range from 0 to 0 makes Qt show a moving busy bar. controlTexts() also tells this
    // bar from a real progress bar by its maximum of 0.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 8);
    busy->setStyleSheet(controlStyleSheet());
    return busy;
}

// Widgets side by side, centred vertically, each at its own width.
QWidget* hstack(int spacing, std::initializer_list<QWidget*> items) {
    // The box starts without a parent: the caller must put it into a page or a row, which then
    // owns it and the items in it.
    auto* box = new QWidget();
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) {
        // Items become children in the order given, and controlTexts() relies on that order to
        // list them from left to right.
        item->setParent(box);
        layout->addWidget(item, 0, Qt::AlignVCenter);
    }
    box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return box;
}

// Lays `text` out in at most `maxLines` lines of `width`, the last one cut with "…" when more
// would follow; returns the height and draws when `painter` is given.
double layoutDetail(const QString& text, double width, int maxLines, QPainter* painter = nullptr, QPointF origin = {}) {
    // Both the height calculation and the painting come through here, so they break the lines at
    // the same places. The painter's pen must be set by the caller.
    const QFont font = detailFont();
    const QFontMetricsF metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    // A word longer than the line is broken inside, so it cannot run past the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    int lines = 0;
    qsizetype lastStart = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // One line more than allowed is requested, just to learn whether text is left over. With
        // maxLines 2 and text for five lines, the third line is valid, cut is set, and the loop
        // ends before that line adds to the height.
        if (lines == maxLines) {
            cut = true;
            break;
        }
        // A width of zero or less is raised to 1, since a layout may ask for the height before it
        // has room to give.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        // After the loop this is where the last kept line starts; the cut version is elided from
        // there.
        lastStart = line.textStart();
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    if (painter) {
        if (!cut) {
            layout.draw(painter, origin);
        } else {
            // All lines but the last as laid out, the last one cut with an ellipsis.
            for (int i = 0; i + 1 < layout.lineCount() && i + 1 < maxLines; ++i) layout.lineAt(i).draw(painter, origin);
            // This line exists because cut is set only after maxLines lines were laid out. The
            // surplus line is still in the layout, so taking its last line would be wrong.
            const QTextLine last = layout.lineAt(maxLines - 1);
            painter->setFont(font);
            // drawText() expects the baseline, hence the ascent added to the line's top. The whole
            // remaining text is passed on, so the ellipsis comes where the width ends and not at
            // the old line break.
            painter->drawText(QPointF(origin.x(), origin.y() + last.y() + metrics.ascent()),
                              metrics.elidedText(text.mid(lastStart), Qt::ElideRight, width));
        }
    }
    return y;
}

// The values are indexes into m_pages, so their order must match the order of the addPage() calls
// in the row's constructor.
enum Page { prewarmingPage, downloadingPage, inUsePage, downloadedPage, notDownloadedPage };

int pageOf(ModelRowState state) {
    switch (state) {
        case ModelRowState::prewarming: return prewarmingPage;
        case ModelRowState::downloading: return downloadingPage;
        case ModelRowState::inUse: return inUsePage;
        case ModelRowState::downloaded: return downloadedPage;
        case ModelRowState::notDownloaded: return notDownloadedPage;
    }
    // Reached only by a value outside the enumerators; it falls back to the page that offers a
    // download.
    return notDownloadedPage;
}

}  // namespace

// ---- Information block ----------------------------------------------------------------------

ModelInfoBlock::ModelInfoBlock(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("modelInfo"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The detail text wraps, so the height depends on the width. Without this flag layouts would
    // not ask heightForWidth() and could cut off the second line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ModelInfoBlock::set(const QString& name, bool recommended, const std::optional<QString>& detail) {
    // Returning early on equal values avoids a new layout and repaint, which matters because
    // progress updates call this repeatedly with the same name.
    if (name == m_name && recommended == m_recommended && detail == m_detail) return;
    m_name = name;
    m_recommended = recommended;
    m_detail = detail;
    setAccessibleName(name);
    // The painted name may be elided in the middle; the tool tip still gives it in full.
    setToolTip(name);
    // A new name, badge or detail can change both width and height, so the parent layout has to
    // measure again as well as repaint.
    updateGeometry();
    update();
}

double ModelInfoBlock::badgeWidth() const {
    if (!m_recommended) return 0;
    // The 14 extra pixels leave about 7 on each side of the centred word. Without a badge the
    // width is 0.
    return std::ceil(QFontMetricsF(badgeFont()).horizontalAdvance(rowTr("권장"))) + 14;
}

double ModelInfoBlock::nameLineHeight() const {
    // The 4 pixels are the same padding paintEvent() gives the capsule, so a badge taller than the
    // name still fits in the line.
    const double badge = m_recommended ? QFontMetricsF(badgeFont()).height() + 4 : 0;
    return std::max(QFontMetricsF(nameFont()).height(), badge);
}

QString ModelInfoBlock::displayedName() const { return displayedName(width()); }

QString ModelInfoBlock::displayedName(double width) const {
    // The badge keeps its full width and only the name gives way. Eliding in the middle leaves the
    // start and the end readable, where similar model names often differ.
    const double room = width - (m_recommended ? badgeWidth() + nameBadgeSpacing : 0);
    return QFontMetricsF(nameFont()).elidedText(m_name, Qt::ElideMiddle, std::max(0.0, room));
}

QSize ModelInfoBlock::sizeHint() const {
    double width = QFontMetricsF(nameFont()).horizontalAdvance(m_name) + (m_recommended ? nameBadgeSpacing + badgeWidth() : 0);
    // The preferred width holds the detail on a single line; wrapping begins only when the layout
    // gives less.
    if (m_detail) width = std::max(width, QFontMetricsF(detailFont()).horizontalAdvance(*m_detail));
    // Rounding up and adding a pixel keeps a block at its preferred width from eliding its own
    // name through rounding.
    width = std::ceil(width) + 1;
    return {int(width), heightForWidth(int(width))};
}

int ModelInfoBlock::heightForWidth(int width) const {
    double height = nameLineHeight();
    // Called without a painter, layoutDetail() only measures. The same lineSpacing is added in
    // paintEvent() before the detail is drawn.
    if (m_detail) height += lineSpacing + layoutDetail(*m_detail, width, maxDetailLines);
    return int(std::ceil(height));
}

void ModelInfoBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double lineHeight = nameLineHeight();
    const QFontMetricsF nameMetrics(nameFont());
    const QString shown = displayedName();
    painter.setFont(nameFont());
    painter.setPen(kNameColor);
    const double nameTop = (lineHeight - nameMetrics.height()) / 2;
    painter.drawText(QPointF(0, nameTop + nameMetrics.ascent()), shown);
    if (m_recommended) {
        const QFontMetricsF badgeMetrics(badgeFont());
        // The badge follows the name as shown, not the full name, so it moves left together with
        // an elided name.
        const double x = nameMetrics.horizontalAdvance(shown) + nameBadgeSpacing;
        const QRectF capsule(x, (lineHeight - badgeMetrics.height() - 4) / 2, badgeWidth(), badgeMetrics.height() + 4);
        QPainterPath path;
        // A radius of half the height turns the short ends into half circles.
        path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.fillPath(path, workspaceAccentMuted());
        painter.setFont(badgeFont());
        painter.setPen(workspaceAccentBright());
        painter.drawText(capsule, Qt::AlignCenter, rowTr("권장"));
    }
    if (m_detail) {
        // layoutDetail() draws with the current pen, which the badge may have left in its own
        // colour.
        painter.setPen(kDetailColor);
        layoutDetail(*m_detail, width(), maxDetailLines, &painter, QPointF(0, lineHeight + lineSpacing));
    }
}

// ---- Row ------------------------------------------------------------------------------------

WorkspaceModelRow::WorkspaceModelRow(ModelRowViewModel model, Actions actions, QWidget* parent)
    : QWidget(parent), m_actions(std::move(actions)) {
    // Builds the controls for all five states up front. Later updates only show, hide and fill
    // them, so the button connections made here hold for the life of the row.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 12, 0, 12);
    outer->setSpacing(8);

    // The main line is a settings row without a minimum height: the information beside the
    // controls while they fit, the controls below it when the row is narrow.
    m_mainLine = new QWidget(this);
    m_mainLine->setObjectName(QStringLiteral("modelMainLine"));
    QSizePolicy linePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Passes the information block's dependence on width up to the outer layout, which otherwise
    // would not give the line more height when its text wraps.
    linePolicy.setHeightForWidth(true);
    m_mainLine->setSizePolicy(linePolicy);
    auto* line = new WorkspaceSettingRowLayout(m_mainLine, {.spacing = 24, .verticalSpacing = 10, .minimumLabelWidth = 200,
                                                            .minimumHeight = 0});
    m_info = new ModelInfoBlock(m_mainLine);
    line->addWidget(m_info);

    m_controls = new QWidget(m_mainLine);
    m_controls->setObjectName(QStringLiteral("modelControls"));
    m_controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* pages = new QHBoxLayout(m_controls);
    pages->setContentsMargins(0, 0, 0, 0);
    pages->setSpacing(0);
    // Pages sit side by side in one layout. Hidden widgets take no room there, so the controls are
    // as wide as the one visible page. The calls below must follow the order of the Page values.
    auto addPage = [&](QWidget* page) {
        page->setParent(m_controls);
        pages->addWidget(page);
        m_pages.push_back(page);
    };
    auto* prewarming = makeLabel(rowTr("최적화 중…"), 12, QFont::Normal, workspaceTextSecondary(), nullptr);
    addPage(hstack(8, {makeBusyIndicator(nullptr), prewarming}));
    m_progress = new QProgressBar();
    // A thousand steps instead of a hundred let the bar move within one percent; setModel() scales
    // the progress by the same 1000.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(90, 8);
    m_progress->setStyleSheet(controlStyleSheet());
    m_percent = makeLabel(QString(), 11.5, QFont::Normal, workspaceTextSecondary(), nullptr);
    m_percent->setObjectName(QStringLiteral("percent"));
    // A fixed width with right alignment keeps the bar and the cancel button still while the text
    // grows from "9%" to "100%".
    m_percent->setFixedWidth(38);
    m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* cancel = new WorkspaceSettingsButton(rowTr("취소"), {});
    connect(cancel, &QAbstractButton::clicked, this, [this] {
        // Callbacks are optional: a row given none for a button ignores the press.
        if (m_actions.onCancel) m_actions.onCancel();
    });
    addPage(hstack(8, {m_progress, m_percent, cancel}));
    auto* inUse = makeLabel(rowTr("사용 중"), 12.5, QFont::Medium, workspaceTextSecondary(), nullptr);
    addPage(hstack(7, {new StatusDot(nullptr), inUse}));
    auto* use = new WorkspaceSettingsButton(rowTr("사용"), {.isPrimary = true});
    connect(use, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onSelect) m_actions.onSelect();
    });
    auto* remove = new WorkspaceSettingsButton(rowTr("삭제"), {.isDestructive = true});
    // Unlike the other buttons this one does not run its callback directly; the user is asked
    // first.
    connect(remove, &QAbstractButton::clicked, this, &WorkspaceModelRow::confirmDelete);
    addPage(hstack(8, {use, remove}));
    auto* download = new WorkspaceSettingsButton(rowTr("다운로드"), {});
    connect(download, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onDownload) m_actions.onDownload();
    });
    addPage(hstack(8, {download}));
    line->addWidget(m_controls);
    outer->addWidget(m_mainLine);

    m_error = makeLabel(QString(), 11, QFont::Normal, workspaceDanger(), this);
    m_error->setObjectName(QStringLiteral("modelError"));
    m_error->setWordWrap(true);
    outer->addWidget(m_error);

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Comes last because it writes to the information block, the pages, the progress bar and the
    // error label, all of which must exist by now.
    setModel(model);
}

void WorkspaceModelRow::setModel(const ModelRowViewModel& model) {
    // Stored before anything is shown, since confirmDelete() takes the model's name from here.
    m_model = model;
    m_info->set(model.info.displayName, model.info.isRecommended, model.detailText());
    // Two lines at most: longer errors are cut and shown whole in the tool tip.
    const QString error = model.errorMessage.value_or(QString());
    const QFontMetrics metrics(m_error->font());
    // A text of 300 characters keeps 239 and gains the ellipsis, 240 in all; one of exactly 240
    // stays whole.
    m_error->setText(error.size() > 240 ? error.left(239) + QChar(0x2026) : error);
    m_error->setMaximumHeight(metrics.lineSpacing() * 2 + 2);
    m_error->setToolTip(error);
    // A hidden label takes no space, so a row without an error is not taller for it.
    m_error->setVisible(model.errorMessage.has_value());
    const int page = pageOf(model.state());
    // Exactly one page is shown. The index is kept in m_page so that currentControls() need not
    // work out the state again.
    for (int i = 0; i < int(m_pages.size()); ++i) m_pages[size_t(i)]->setVisible(i == page);
    m_page = page;
    // Progress of 0.4567 sets the bar to 456 while the label says "45%". Without progress the bar
    // keeps its old value, which nobody sees because its page is shown only when there is
    // progress.
    if (model.progress) m_progress->setValue(static_cast<int>(std::clamp(*model.progress, 0.0, 1.0) * 1000));
    m_percent->setText(model.percentText());
}

// Valid once the constructor has run, because its call to setModel() chooses the first page.
QWidget* WorkspaceModelRow::currentControls() const { return m_pages[size_t(m_page)]; }

QAbstractButton* WorkspaceModelRow::button(const QString& text) const {
    // Only the visible page is searched, so a button that belongs to another state is not found
    // even though it exists; the result is then null.
    for (auto* b : currentControls()->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

QStringList WorkspaceModelRow::controlTexts() const {
    QStringList texts;
    // Describes the visible page from left to right. A download at 45% gives "[progress]", "45%"
    // and the cancel text; the green dot is none of the three kinds and adds nothing.
    for (QWidget* w : currentControls()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) texts << b->text();
        else if (auto* bar = qobject_cast<QProgressBar*>(w))
            texts << (bar->maximum() == 0 ? QStringLiteral("[busy]") : QStringLiteral("[progress]"));
    }
    return texts;
}

QString WorkspaceModelRow::nameShown() const { return m_info->displayedName(); }
QString WorkspaceModelRow::detailShown() const { return m_info->detail().value_or(QString()); }
// isVisibleTo() asks whether the label would show if the row did, so the error is reported even
// while the row's window is closed.
QString WorkspaceModelRow::errorShown() const { return m_error->isVisibleTo(this) ? m_error->text() : QString(); }

void WorkspaceModelRow::confirmDelete() {
    // A second press while a confirmation is recorded does not open another.
    if (m_confirmation) return;
    // As a child of the row the box goes away with it, so rebuilding the category also closes an
    // open question.
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(rowTr("%1 모델을 삭제할까요?").arg(m_model.info.displayName));
    box->setInformativeText(rowTr("다시 사용하려면 다운로드해야 합니다."));
    QPushButton* remove = box->addButton(rowTr("삭제"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(rowTr("취소"), QMessageBox::RejectRole);
    // Enter must never delete a model of several gigabytes: the safe choice is the default.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box reports whichever button was clicked; only the delete button leads to the callback,
    // and cancelling changes nothing.
    connect(box, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
        if (clicked == remove && m_actions.onDelete) m_actions.onDelete();
    });
    m_confirmation = box;
    // open() returns at once and the event loop keeps running, so the answer arrives through the
    // connection above. The row may receive new models in the meantime.
    box->open();
}

// ---- Tab ------------------------------------------------------------------------------------

QString ModelsSettingsTab::title(Category category) {
    return category == Category::speech ? tr("음성 인식") : tr("번역");
}

ModelsSettingsTab::ModelsSettingsTab(AppSettings& settings, ModelManager& modelManager, QWidget* parent)
    : WorkspaceSettingsScrollView(parent), m_settings(settings), m_modelManager(modelManager) {
    setObjectName(QStringLiteral("settingsPanel_models"));

    WorkspaceSettingsGroup* storage = addGroup(tr("저장 공간"));
    // Left empty here; updateStorage() writes the total at the end of rebuildCategory().
    m_total = makeLabel(QString(), 13, QFont::DemiBold, workspaceTextPrimary(), nullptr);
    m_total->setObjectName(QStringLiteral("totalDiskUsage"));
    auto* refresh = new WorkspaceSettingsButton(QStringLiteral("\u21BB ") + tr("새로고침"), {});
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QAbstractButton::clicked, this, &ModelsSettingsTab::refreshModels);
    storage->addRow(tr("로컬 모델"), tr("모델은 각 엔진이 사용하는 로컬 캐시에 저장됩니다."), hstack(10, {m_total, refresh}));

    WorkspaceSettingsGroup* kinds = addGroup(tr("모델 종류"));
    auto* segments = new QWidget();
    segments->setObjectName(QStringLiteral("categoryPicker"));
    segments->setAccessibleName(tr("모델 종류"));
    // 360 wide, narrower when the destination is.
    segments->setMaximumWidth(360);
    segments->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* segmentsLayout = new QHBoxLayout(segments);
    segmentsLayout->setContentsMargins(0, 8, 0, 8);
    segmentsLayout->setSpacing(0);
    // A button group is exclusive by default: checking one segment releases the other, so
    // setCategory() has only one button to set.
    auto* group = new QButtonGroup(this);
    auto makeSegment = [&](Category category) {
        auto* b = new QPushButton(title(category), segments);
        b->setObjectName(QStringLiteral("segment"));
        b->setCheckable(true);
        // Allows a segment to shrink below the width of its text when the tab is narrow.
        b->setMinimumWidth(1);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setStyleSheet(controlStyleSheet());
        group->addButton(b);
        segmentsLayout->addWidget(b, 1);
        // Uses clicked and not toggled: setCategory() checks the button itself, and a toggled
        // signal would call it again.
        connect(b, &QAbstractButton::clicked, this, [this, category] { setCategory(category); });
        return b;
    };
    m_speechButton = makeSegment(Category::speech);
    m_translationButton = makeSegment(Category::translation);
    m_speechButton->setChecked(true);
    // At the leading edge: up to 360 wide, the rest of the line left empty.
    auto* segmentsLine = new QWidget();
    auto* lineLayout = new QHBoxLayout(segmentsLine);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(0);
    // With stretch 1000 against 1 the segments take nearly all the width until they reach their
    // maximum, and the empty stretch takes what is left.
    lineLayout->addWidget(segments, 1000);
    lineLayout->addStretch(1);
    kinds->addWidget(segmentsLine);

    // The groups that depend on the category have a container of their own, so a rebuild can empty
    // it without touching the storage and picker groups.
    m_categoryContent = new QWidget(content());
    m_categoryContent->setObjectName(QStringLiteral("categoryContent"));
    QSizePolicy contentPolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    contentPolicy.setHeightForWidth(true);
    m_categoryContent->setSizePolicy(contentPolicy);
    m_categoryColumn = new QVBoxLayout(m_categoryContent);
    m_categoryColumn->setContentsMargins(0, 0, 0, 0);
    m_categoryColumn->setSpacing(0);
    contentLayout()->addWidget(m_categoryContent);
    contentLayout()->addStretch(1);

    const auto rows = [this] { updateRows(); };
    // A new list may need rows added or removed, so it has its own handler; the signals below only
    // change what existing rows show.
    connect(&m_modelManager, &ModelManager::availableWhisperModelsChanged, this, &ModelsSettingsTab::whisperListChanged);
    // The list works only because these signals have the same signature; one with other parameters
    // must be connected separately.
    for (auto signal : {&ModelManager::downloadedWhisperModelsChanged, &ModelManager::whisperDiskUsageChanged,
                        &ModelManager::downloadedMLXModelsChanged, &ModelManager::mlxDiskUsageChanged,
                        &ModelManager::downloadProgressChanged, &ModelManager::prewarmingModelsChanged,
                        &ModelManager::lastErrorsChanged})
        connect(&m_modelManager, signal, this, rows);
    connect(&m_modelManager, &ModelManager::appleSpeechStateChanged, this, &ModelsSettingsTab::updateSpeechAssets);
    // Choosing a model only writes the setting. These two connections move the "in use" mark,
    // whoever changed the setting.
    connect(&m_settings, &AppSettings::whisperModelChanged, this, rows);
    connect(&m_settings, &AppSettings::mlxModelChanged, this, rows);
    // Must stay at the end: it fills m_categoryColumn and writes to m_total, both created above.
    rebuildCategory();
}

qint64 ModelsSettingsTab::totalDiskUsage(const ModelManager& manager) {
    qint64 total = 0;
    // Both kinds are added whichever category is shown, so the total does not change when the user
    // switches.
    for (qint64 bytes : manager.whisperDiskUsage()) total += bytes;
    for (qint64 bytes : manager.mlxDiskUsage()) total += bytes;
    return total;
}

QList<ModelFamily> ModelsSettingsTab::languageModelFamilies(const QStringList& curatedModels) {
    QList<ModelFamily> families;
    // This list sets the order of the sections, whatever the order of the models. Models of the
    // families Gemma, Qwen, Qwen give Qwen, then Gemma: each family once, and none without a
    // model.
    for (ModelFamily family : {ModelFamily::alibabaQwen, ModelFamily::googleGemma, ModelFamily::other}) {
        for (const QString& id : curatedModels) {
            if (ModelInfo::mlx(id).family == family) {
                families << family;
                break;
            }
        }
    }
    return families;
}

void ModelsSettingsTab::setCategory(Category category) {
    (category == Category::speech ? m_speechButton : m_translationButton)->setChecked(true);
    // The button is checked before this test, so it also follows a call from code. The same
    // category again keeps the rows as they are.
    if (category == m_category) return;
    m_category = category;
    rebuildCategory();
}

QAbstractButton* ModelsSettingsTab::categoryButton(Category category) const {
    return category == Category::speech ? m_speechButton : m_translationButton;
}

void ModelsSettingsTab::refreshModels() {
    // Neither result is read here: what changes comes back through the manager's signals connected
    // in the constructor.
    m_modelManager.refreshLocalModels();
    // Runs to its end on the main thread; the manager keeps its outcome.
    auto task = m_modelManager.refreshAvailableWhisperModels();
    (void)task;
}

void ModelsSettingsTab::cancelDownload(const QString& id) {
    // A press for a model that has no download task is ignored.
    if (m_modelManager.hasDownloadTask(id)) m_modelManager.cancelDownload(id);
}

WorkspaceSettingsGroup* ModelsSettingsTab::addModelGroup(const QString& title, const QStringList& ids, bool whisper) {
    auto* group = new WorkspaceSettingsGroup(title, m_categoryContent);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        // The callbacks outlive this call and the caller's list, so each captures its own copy of
        // the id.
        const QString id = ids[i];
        WorkspaceModelRow::Actions actions;
        if (whisper) {
            actions.onSelect = [this, id] { m_settings.setWhisperModel(id); };
            actions.onDownload = [this, id] { m_modelManager.downloadWhisperModel(id); };
            actions.onDelete = [this, id] { m_modelManager.deleteWhisperModel(id); };
        } else {
            actions.onSelect = [this, id] { m_settings.setMlxModel(id); };
            actions.onDownload = [this, id] { m_modelManager.downloadMLXModel(id); };
            actions.onDelete = [this, id] { m_modelManager.deleteMLXModel(id); };
        }
        // Cancelling needs only the id, so it is the same for both kinds of model.
        actions.onCancel = [this, id] { cancelDownload(id); };
        auto model = whisper ? ModelRowViewModel::whisperRow(id, m_modelManager, m_settings)
                             : ModelRowViewModel::languageModelRow(id, m_modelManager, m_settings);
        auto* row = new WorkspaceModelRow(model, std::move(actions), group);
        row->setObjectName(id);
        // The map only points to the row; the group owns it. rebuildCategory() therefore clears
        // the map before it deletes the groups.
        m_rows.insert(id, row);
        m_rowIsWhisper.insert(id, whisper);
        group->addWidget(row);
        // Dividers go between rows only: three models give two, a single model none.
        if (i + 1 < ids.size()) group->addDivider();
    }
    m_categoryColumn->addWidget(group);
    return group;
}

void ModelsSettingsTab::rebuildCategory() {
    // The maps and pointers are emptied before the widgets they refer to are destroyed, so no
    // later update can reach a deleted row or label.
    m_rows.clear();
    m_rowIsWhisper.clear();
    m_speechAssetLabel = nullptr;
    m_speechAssetInstall = nullptr;
    m_speechAssetBusy = nullptr;
    while (QLayoutItem* item = m_categoryColumn->takeAt(0)) {
        // Deleting the group takes its rows and their open boxes with it. It happens at once, so
        // categoryGroupTitles() never finds old groups beside the new ones.
        delete item->widget();
        delete item;
    }

    // This system has none of the platform's own speech and translation engines: their sections
    // stay, marked as not supported, with nothing to press.
    m_shownWhisperModels.clear();
    if (m_category == Category::speech) {
        // Remembers what the rows were built from; whisperListChanged() compares against it to
        // decide between a rebuild and an update.
        m_shownWhisperModels = m_modelManager.availableWhisperModels();
        addModelGroup(tr("Whisper 음성 인식"), m_modelManager.availableWhisperModels(), true);
        auto* apple = new WorkspaceSettingsGroup(tr("Apple 음성 인식"), m_categoryContent);
        m_speechAssetLabel = makeLabel(QString(), 12.5, QFont::Medium, workspaceTextSecondary(), nullptr);
        m_speechAssetLabel->setObjectName(QStringLiteral("speechAssetState"));
        m_speechAssetInstall = new WorkspaceSettingsButton(tr("설치"), {});
        connect(m_speechAssetInstall, &QAbstractButton::clicked, this, [this] { m_modelManager.installAppleSpeechAssets(); });
        m_speechAssetBusy = makeBusyIndicator(nullptr);
        apple->addRow(tr("영어(미국) 음성 모델"), tr("Apple Speech가 기기에 설치한 시스템 음성 모델입니다."),
                      hstack(10, {m_speechAssetLabel, m_speechAssetInstall, m_speechAssetBusy}));
        m_categoryColumn->addWidget(apple);
    } else {
        const QStringList curated = m_modelManager.curatedMLXModels();
        for (ModelFamily family : languageModelFamilies(curated)) {
            QStringList ids;
            // Within a family the models keep the order of the curated list.
            for (const QString& id : curated)
                if (ModelInfo::mlx(id).family == family) ids << id;
            addModelGroup(displayName(family), ids, false);
        }
        auto* apple = new WorkspaceSettingsGroup(tr("Apple 번역"), m_categoryContent);
        // This text is fixed for the life of the section, so no member points to the label and no
        // signal updates it.
        auto* state = makeLabel(tr("이 시스템에서는 지원되지 않음"), 12.5, QFont::Medium, workspaceTextSecondary(), nullptr);
        state->setObjectName(QStringLiteral("systemTranslationState"));
        apple->addRow(tr("시스템 언어팩"), tr("Apple 번역과 그 언어팩은 이 시스템에 없습니다."), state);
        m_categoryColumn->addWidget(apple);
    }
    updateStorage();
    // Does nothing for the translation category, where the speech labels were not created.
    updateSpeechAssets();
}

void ModelsSettingsTab::whisperListChanged() {
    // The hub's list comes back each time the settings are shown: the rows (and a delete
    // confirmation the user has open) stay unless the list really changed.
    if (m_category == Category::speech && m_modelManager.availableWhisperModels() != m_shownWhisperModels) rebuildCategory();
    else updateRows();
}

void ModelsSettingsTab::updateRows() {
    for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
        const auto model = m_rowIsWhisper.value(it.key())
                               ? ModelRowViewModel::whisperRow(it.key(), m_modelManager, m_settings)
                               : ModelRowViewModel::languageModelRow(it.key(), m_modelManager, m_settings);
        // A progress step usually alters one model, so the comparison spares the other rows from
        // setting their texts and measuring again.
        if (!(model == (*it)->model())) (*it)->setModel(model);
    }
    // Outside the loop, because the disk usage of models in the hidden category counts towards the
    // total too.
    updateStorage();
}

void ModelsSettingsTab::updateStorage() { m_total->setText(formatByteCount(totalDiskUsage(m_modelManager))); }

void ModelsSettingsTab::updateSpeechAssets() {
    // The label, button and busy bar are created and reset together, so testing one pointer covers
    // all three.
    if (!m_speechAssetLabel) return;
    const AppleSpeechAssetState& state = m_modelManager.appleSpeechState();
    m_speechAssetLabel->setText(state.label());
    // The button shows only while the assets are not installed and the busy bar only while they
    // are being installed; in other states the label stands alone.
    m_speechAssetInstall->setVisible(state.kind() == AppleSpeechAssetState::Kind::notInstalled);
    m_speechAssetBusy->setVisible(state.kind() == AppleSpeechAssetState::Kind::installing);
}

QStringList ModelsSettingsTab::categoryGroupTitles() const {
    QStringList titles;
    // Only direct children count, which leaves out groups nested deeper. They come in the order
    // they were created, which is also their order on screen.
    for (auto* group : m_categoryContent->findChildren<WorkspaceSettingsGroup*>(QString(), Qt::FindDirectChildrenOnly))
        titles << group->title();
    return titles;
}

QString ModelsSettingsTab::totalShown() const { return m_total->text(); }
QString ModelsSettingsTab::speechAssetStateShown() const {
    // Empty while the translation category is shown.
    return m_speechAssetLabel ? m_speechAssetLabel->text() : QString();
}

}  // namespace velunt

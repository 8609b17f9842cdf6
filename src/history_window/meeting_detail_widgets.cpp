#include "history_window/meeting_detail_widgets.h"

#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextCursor>

#include <cmath>
#include <memory>

static void initMeetingDetailResources() { Q_INIT_RESOURCE(meeting_detail_icons); }

namespace velunt {

namespace {

QSvgRenderer* detailRenderer(const QString& name) {
    static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
    static bool initialised = false;
    if (!initialised) {
        initMeetingDetailResources();
        initialised = true;
    }
    auto it = cache.find(name);
    if (it == cache.end()) {
        const QString path = QStringLiteral(":/meeting_detail/icons/%1.svg").arg(name);
        std::shared_ptr<QSvgRenderer> r;
        if (QFile::exists(path)) r = std::make_shared<QSvgRenderer>(path);
        it = cache.insert(name, r && r->isValid() ? r : nullptr);
    }
    return it.value().get();
}

}  // namespace

void paintDetailIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color) {
    QSvgRenderer* svg = detailRenderer(name);
    if (!svg) {
        paintOverlayIcon(painter, rect, name, color);
        return;
    }
    if (rect.isEmpty()) return;
    QSizeF size = svg->defaultSize();
    size.scale(rect.size(), Qt::KeepAspectRatio);
    const QRectF target(rect.center() - QPointF(size.width() / 2, size.height() / 2), size);
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage image((target.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        svg->render(&p, QRectF(QPointF(0, 0), target.size()));
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), target.size()), color);
    }
    painter.drawImage(target, image);
}

// --- PlainTextBlock ---

PlainTextBlock::PlainTextBlock(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A word longer than the column breaks where it must instead of running past the edge.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The geometry follows the content, and a new width only where the height given for it was
    // not the one its lines take (see resizeEvent): the document's own size changes whenever the
    // edit lays it out at a new width, and asking for a new geometry then would lay it out again.
}

void PlainTextBlock::clearText() {
    document()->clear();
    m_paragraphs = 0;
    contentChanged();
}

void PlainTextBlock::truncateParagraphs(int count) {
    if (count >= m_paragraphs) return;
    if (count <= 0) {
        clearText();
        return;
    }
    // From the end of the last kept paragraph (its separator to the next one included) to the end.
    const QTextBlock last = document()->findBlockByNumber(count - 1);
    QTextCursor cursor(document());
    cursor.setPosition(last.position() + last.length() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    m_paragraphs = count;
    contentChanged();
}

namespace {
QTextCharFormat charFormat(const PlainTextBlock::Style& style) {
    QTextCharFormat format;
    format.setFont(style.font);
    format.setForeground(style.color);
    return format;
}
}  // namespace

void PlainTextBlock::appendParagraph(const QString& text, const Style& style) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    QTextBlockFormat block;
    block.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    block.setTopMargin(style.spaceBefore);
    if (m_paragraphs == 0)
        cursor.setBlockFormat(block);
    else
        cursor.insertBlock(block);
    cursor.setBlockCharFormat(charFormat(style));
    // Plain-text insert: stored text is never read as markup.
    cursor.insertText(text, charFormat(style));
    ++m_paragraphs;
    contentChanged();
}

void PlainTextBlock::appendRun(const QString& text, const Style& style) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, charFormat(style));
    contentChanged();
}

void PlainTextBlock::contentChanged() {
    m_heights.clear();
    m_measure.reset();
    updateGeometry();
}

int PlainTextBlock::heightForWidth(int width) const {
    // A layout asks at the width it has, also when the block is kept narrower than that.
    const int widest = std::max(maximumWidth(), 1);
    width = std::clamp(width, std::min(std::max(minimumWidth(), 1), widest), widest);
    if (const auto it = m_heights.find(width); it != m_heights.end()) return it->second;
    const int height = measureHeight(width);
    // A layout asks at a few widths at a time (a scroll area at every width a scroll bar may take).
    if (m_heights.size() >= 64) m_heights.clear();
    m_heights.emplace(width, height);
    return height;
}

namespace {
// A height at `width` worked out from the height at another: the wrapped lines take the room
// they take at that width.
int estimatedHeight(double knownHeight, double knownWidth, int width) {
    return std::max(1, static_cast<int>(std::ceil(knownHeight * knownWidth / width)));
}
}  // namespace

int PlainTextBlock::measureHeight(int width) const {
    QTextDocument* doc = document();
    // Asking the document would lay all of it out at once.
    if (m_layingOut) return estimatedHeight(m_estimatedHeight, doc->textWidth(), width);
    // At the width the edit gave the shown document, that document knows its height, and so it
    // does at any narrower width its longest line still fits in (a layout asks at the width its
    // size hint names, the longest line's): the lines break where they do now.
    const int shownWidth = static_cast<int>(doc->textWidth());
    if (shownWidth > 0 && width <= shownWidth && width >= static_cast<int>(std::ceil(doc->idealWidth())))
        return static_cast<int>(std::ceil(doc->size().height()));
    // Laying a long text out at another width takes as long as laying out the shown text: its
    // height there is estimated from the shown one, or, before it is shown, from a copy laid out
    // at the first width asked. Appending to a long text then costs only laying out what it adds.
    const bool isLong = doc->characterCount() > kMeasuredCharacters;
    if (isLong && shownWidth > 0) return estimatedHeight(doc->size().height(), shownWidth, width);
    if (isLong && m_measure) return estimatedHeight(m_measure->size().height(), m_measure->textWidth(), width);
    // Other widths are measured on a copy: the shown document keeps its width, so a layout that
    // asks about other widths changes nothing on screen and sets off no further layout.
    if (!m_measure) {
        m_measure.reset(doc->clone());
        m_measure->setDocumentMargin(doc->documentMargin());
        m_measure->setDefaultTextOption(doc->defaultTextOption());
    }
    m_measure->setTextWidth(width);
    m_measuredParagraphs += m_measure->blockCount();
    return static_cast<int>(std::ceil(m_measure->size().height()));
}

void PlainTextBlock::resizeEvent(QResizeEvent* event) {
    const int width = event->size().width();
    if (width == event->oldSize().width()) return QTextEdit::resizeEvent(event);
    // Heights worked out for the old width are dropped.
    m_heights.clear();
    QTextDocument* doc = document();
    const double oldWidth = doc->textWidth();
    if (oldWidth > 0 && width > 0 && doc->characterCount() > kMeasuredCharacters) {
        // The edit would lay the whole text out at the new width at once (it is as high as its
        // text, so all of it is in view). The document lays out its first lines when it is given
        // the width and the rest waits for layOutPart; its own steps, which grow to hundreds of
        // pages, are held back meanwhile (see eventFilter).
        const double oldHeight = m_layingOut ? m_estimatedHeight : doc->size().height();
        if (!m_layoutPart) {
            m_layoutPart = new QTimer(this);
            m_layoutPart->setSingleShot(true);
            m_layoutPart->setInterval(0);
            connect(m_layoutPart, &QTimer::timeout, this, &PlainTextBlock::layOutPart);
            doc->documentLayout()->installEventFilter(this);
        }
        m_layingOut = true;
        m_laidOutBlocks = 0;
        m_estimatedHeight = oldHeight * oldWidth / width;
        doc->setPageSize(QSizeF(width, -1));
        m_layoutPart->start();
        if (heightForWidth(width) != height()) updateGeometry();
        emit placesChanged();
        return;
    }
    // The edit lays the document out at its new width here.
    QTextEdit::resizeEvent(event);
    // When the block was given an estimate for this width, it asks again with the height its
    // lines now take.
    if (heightForWidth(this->width()) != height()) updateGeometry();
    emit placesChanged();
}

// A part of the text laid out at its new width: blocks until about 8 ms are spent.
void PlainTextBlock::layOutPart() {
    if (!m_layingOut) return;
    QTextDocument* doc = document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const int blocks = doc->blockCount();
    QElapsedTimer clock;
    clock.start();
    while (m_laidOutBlocks < blocks && clock.elapsed() < 8) {
        m_laidOutBlocks = std::min(blocks, m_laidOutBlocks + 8);
        // Asking where a block is lays the text out down to it.
        layout->blockBoundingRect(doc->findBlockByNumber(m_laidOutBlocks - 1));
    }
    viewport()->update();
    if (m_laidOutBlocks < blocks) {
        // The rest is as high per character as the part laid out: the block's height comes closer
        // to the one its lines will take with each part, so that the place of a paragraph not laid
        // out yet can be scrolled to.
        const LaidOutPart part = laidOutPart();
        m_estimatedHeight = part.height + (doc->characterCount() - part.characters) * heightPerCharacter(part);
        m_heights.clear();
        if (heightForWidth(width()) != height()) updateGeometry();
        m_layoutPart->start();
        emit placesChanged();
        return;
    }
    m_layingOut = false;
    m_heights.clear();
    if (heightForWidth(width()) != height()) updateGeometry();
    emit placesChanged();
    emit laidOut();
}

PlainTextBlock::LaidOutPart PlainTextBlock::laidOutPart() const {
    QTextDocument* doc = document();
    const int blocks = laidOutParagraphs();
    if (blocks <= 0) return {};
    const QTextBlock last = doc->findBlockByNumber(blocks - 1);
    return {blocks, doc->documentLayout()->blockBoundingRect(last).bottom(), last.position() + last.length()};
}

double PlainTextBlock::heightPerCharacter(const LaidOutPart& part) const {
    // As high per character as the part laid out; before any part is, as the estimated height.
    if (part.characters > 0 && part.height > 0) return part.height / part.characters;
    return m_estimatedHeight / std::max(1, document()->characterCount());
}

PlainTextBlock::ParagraphPlace PlainTextBlock::paragraphPlace(int paragraph) const {
    QTextDocument* doc = document();
    const QTextBlock block = doc->findBlockByNumber(std::clamp(paragraph, 0, std::max(0, doc->blockCount() - 1)));
    const LaidOutPart part = laidOutPart();
    if (block.blockNumber() < part.blocks) {
        const QRectF rect = doc->documentLayout()->blockBoundingRect(block);
        return {rect.top(), rect.height()};
    }
    const double perCharacter = heightPerCharacter(part);
    return {part.height + (block.position() - part.characters) * perCharacter, block.length() * perCharacter};
}

int PlainTextBlock::paragraphAt(double y) const {
    QTextDocument* doc = document();
    const LaidOutPart part = laidOutPart();
    if (part.blocks > 0 && y < part.height) {
        // The last paragraph laid out whose top is at or above y.
        QAbstractTextDocumentLayout* layout = doc->documentLayout();
        int low = 0;
        int high = part.blocks - 1;
        while (low < high) {
            const int middle = (low + high + 1) / 2;
            if (layout->blockBoundingRect(doc->findBlockByNumber(middle)).top() <= y) low = middle;
            else high = middle - 1;
        }
        return low;
    }
    if (part.blocks >= doc->blockCount()) return std::max(0, doc->blockCount() - 1);
    const double perCharacter = heightPerCharacter(part);
    const int position = part.characters + static_cast<int>((y - part.height) / std::max(perCharacter, 1e-9));
    const QTextBlock block = doc->findBlock(std::clamp(position, part.characters, doc->characterCount() - 1));
    return block.isValid() ? block.blockNumber() : doc->blockCount() - 1;
}

void PlainTextBlock::paintEvent(QPaintEvent* event) {
    if (!m_layingOut) return QTextEdit::paintEvent(event);
    // Only what is laid out is painted: painting further down would lay all of it out at once.
    QTextDocument* doc = document();
    const QTextBlock last = doc->findBlockByNumber(std::max(0, m_laidOutBlocks - 1));
    const int laidOut = static_cast<int>(std::floor(doc->documentLayout()->blockBoundingRect(last).bottom()));
    const QRect rect = event->rect() & QRect(0, 0, viewport()->width(), m_laidOutBlocks > 0 ? laidOut : 0);
    if (rect.isEmpty()) return;
    QPaintEvent part(rect);
    QTextEdit::paintEvent(&part);
}

bool PlainTextBlock::eventFilter(QObject* watched, QEvent* event) {
    // The document's own lazy layout steps while the text is laid out in parts here.
    if (m_layingOut && watched == document()->documentLayout() && event->type() == QEvent::Timer) return true;
    return QTextEdit::eventFilter(watched, event);
}

QSize PlainTextBlock::sizeHint() const {
    const int width = std::max(this->width(), 100);
    // The longest line is known once the text is laid out.
    if (m_layingOut) return {width, heightForWidth(width)};
    return {std::min(static_cast<int>(std::ceil(document()->idealWidth())), width), heightForWidth(width)};
}

QSize PlainTextBlock::minimumSizeHint() const { return {0, 0}; }

// --- MetadataChipView ---

namespace {
constexpr double kChipSymbolSize = 9.5;
constexpr double kChipFontSize = 11.5;
constexpr int kChipHeight = 24;
constexpr int kChipPadding = 9;
constexpr int kChipSpacing = 5;
}  // namespace

MetadataChipView::MetadataChipView(MeetingMetadataChip chip, QWidget* parent) : QWidget(parent), m_chip(std::move(chip)) {
    if (!m_chip.helpText.isEmpty()) setToolTip(m_chip.helpText);
    setAccessibleName(m_chip.text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MetadataChipView::sizeHint() const {
    const QFontMetricsF metrics(uiFont(kChipFontSize));
    const double symbol = std::ceil(kChipSymbolSize * 1.25);
    const int width = static_cast<int>(std::ceil(2 * kChipPadding + symbol + kChipSpacing + metrics.horizontalAdvance(m_chip.text)));
    return {width, kChipHeight};
}

void MetadataChipView::paintEvent(QPaintEvent*) {
    using namespace VeluntWorkspaceStyle;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(capsule, workspaceControl());
    p.setPen(QPen(workspaceBorder(), 1));
    p.drawPath(capsule);
    const double symbol = std::ceil(kChipSymbolSize * 1.25);
    const QRectF symbolRect(kChipPadding, (height() - symbol) / 2, symbol, symbol);
    paintDetailIcon(p, symbolRect, m_chip.systemImage, m_chip.tint);
    p.setFont(uiFont(kChipFontSize));
    p.setPen(QColor(176, 181, 190));
    const QRectF textRect(symbolRect.right() + kChipSpacing, 0, width() - symbolRect.right() - kChipSpacing - kChipPadding + 1, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_chip.text);
}

// --- RoundedPanel ---

RoundedPanel::RoundedPanel(QColor fill, std::optional<QColor> border, double radius, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_border(std::move(border)), m_radius(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, m_radius, m_radius);
    p.fillPath(path, m_fill);
    if (m_border) {
        p.setPen(QPen(*m_border, 1));
        p.drawPath(path);
    }
}

// --- TopRule ---

TopRule::TopRule(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    parent->installEventFilter(this);
    follow();
}

void TopRule::follow() {
    QWidget* parent = parentWidget();
    const QRect wanted(0, 0, parent->width(), 1);
    if (geometry() != wanted) setGeometry(wanted);
    // Kept above the parent's other children; raised only when something came above it, since
    // raising repaints.
    if (!parent->children().isEmpty() && parent->children().constLast() != this) raise();
}

bool TopRule::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest || event->type() == QEvent::ChildAdded))
        follow();
    return QWidget::eventFilter(watched, event);
}

void TopRule::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), VeluntWorkspaceStyle::workspaceBorder());
}

}  // namespace velunt

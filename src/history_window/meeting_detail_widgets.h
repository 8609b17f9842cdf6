#pragma once

// Small building blocks of the meeting detail pane: icons, read-only text built from plain-text
// inserts (stored text is never read as markup), chips and the insight board.

#include "history_window/meeting_detail_view_model.h"

#include <QColor>
#include <QFont>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>

namespace velunt {

// Paints an icon of the detail pane (its own set, then the overlay's) into `rect` in `color`.
void paintDetailIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);

// A read-only, selectable, frameless text without scroll bars whose height follows its width.
// Its content is appended paragraph by paragraph as plain text.
class PlainTextBlock : public QTextEdit {
    Q_OBJECT

public:
    struct Style {
        QFont font;
        QColor color;
        double lineSpacing = 0;    // extra space between lines
        double spaceBefore = 0;    // above the paragraph
    };

    explicit PlainTextBlock(QWidget* parent = nullptr);

    void clearText();
    // Keeps the first `count` paragraphs and removes the rest.
    void truncateParagraphs(int count);
    void appendParagraph(const QString& text, const Style& style);
    // Appends to the last paragraph, in another style.
    void appendRun(const QString& text, const Style& style);
    // Paragraphs so far.
    int paragraphCount() const { return m_paragraphs; }

    // The height of the text at `width`. At the width it is shown at, that of the shown text. At
    // other widths (a layout asks at several, with and without a scroll bar, before it settles):
    // a short text is laid out there on a copy; a long one, which would take as long as the shown
    // text to lay out again, is estimated from its height at the width it is laid out at, and
    // the block asks for its geometry again once it is shown at a width it had an estimate for.
    //
    // A long text shown at a new width is laid out there in parts, a part per turn of the event
    // loop, from the top; meanwhile its height is an estimate, only the part laid out is painted,
    // and nothing should be added to it (an edit lays out everything before it at once).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Texts of more characters are long (see heightForWidth).
    static constexpr int kMeasuredCharacters = 4000;
    // Paragraphs laid out on copies to answer heights at other widths than the shown one, since
    // the block was made: what the block's layout costs beyond the shown text.
    qint64 measuredParagraphs() const { return m_measuredParagraphs; }
    // A long text is still being laid out at a new width.
    bool isLayingOut() const { return m_layingOut; }
    // The paragraphs laid out at the present width, from the first: only these are painted.
    int laidOutParagraphs() const { return m_layingOut ? m_laidOutBlocks : document()->blockCount(); }

    // Where a paragraph is in the block at its present width: from the text's layout as far as it
    // is laid out, and beyond that (while a long text is laid out in parts) worked out from the
    // characters before it at the height per character of the part laid out, never by laying
    // more of it out.
    struct ParagraphPlace {
        double top = 0;
        double height = 0;
    };
    ParagraphPlace paragraphPlace(int paragraph) const;
    // The paragraph at height `y` of the block, worked out in the same way.
    int paragraphAt(double y) const;

signals:
    // A long text is laid out at its new width.
    void laidOut();
    // Where the paragraphs are has changed: the block was given a new width, or another part of
    // the text is laid out there.
    void placesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void contentChanged();
    int measureHeight(int width) const;
    void layOutPart();
    // The part of the text that is laid out at the present width: its blocks, its height and
    // the characters in it.
    struct LaidOutPart {
        int blocks = 0;
        double height = 0;
        int characters = 0;
    };
    LaidOutPart laidOutPart() const;
    // The height per character of the text beyond the part laid out.
    double heightPerCharacter(const LaidOutPart& part) const;
    // Laying out a long text at a new width: the blocks laid out so far (from the first) and the
    // text's estimated height until all are.
    bool m_layingOut = false;
    int m_laidOutBlocks = 0;
    double m_estimatedHeight = 0;
    QTimer* m_layoutPart = nullptr;
    int m_paragraphs = 0;
    // Heights by width; dropped when the content or the shown width changes.
    mutable std::map<int, int> m_heights;
    // A copy of the document laid out at another width; dropped when the content changes.
    mutable std::unique_ptr<QTextDocument> m_measure;
    mutable qint64 m_measuredParagraphs = 0;
};

// One header chip: a symbol and a line of text in a capsule.
class MetadataChipView : public QWidget {
    Q_OBJECT

public:
    explicit MetadataChipView(MeetingMetadataChip chip, QWidget* parent = nullptr);
    const MeetingMetadataChip& chip() const { return m_chip; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    MeetingMetadataChip m_chip;
};

// A rounded panel painted with a fill and a 1 px border; holds a layout like any widget.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    RoundedPanel(QColor fill, std::optional<QColor> border, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_fill;
    std::optional<QColor> m_border;
    double m_radius;
};

// A 1 px horizontal rule that takes no room: drawn over the top edge of its parent.
class TopRule : public QWidget {
public:
    explicit TopRule(QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void follow();
};

}  // namespace velunt

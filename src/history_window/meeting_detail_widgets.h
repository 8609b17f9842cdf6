#pragma once

// Small building blocks of the meeting detail pane: icons, read-only text built from plain-text
// inserts (stored text is never read as markup), chips and the insight board.

#include "history_window/meeting_detail_view_model.h"

#include <QColor>
#include <QFont>
#include <QTextEdit>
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

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void contentChanged();
    int m_paragraphs = 0;
    // Heights by width, measured on a copy of the document; dropped when the content changes.
    mutable std::map<int, int> m_heights;
    mutable std::unique_ptr<QTextDocument> m_measure;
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

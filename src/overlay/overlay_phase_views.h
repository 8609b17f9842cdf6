#pragma once

// The card's phase views and its message capsule: the status line (an animated glyph or a
// spinner, a text, and while a session starts the mode it starts in), the refusal with its lock,
// title and message, and the short message near the bottom edge. Each keeps its text whole at any
// width: long texts wrap, at word boundaries where they can and anywhere inside a long path.

#include "core/clock.h"

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <memory>

class QPainter;

namespace velunt {

// The size `text` takes in `font` wrapped to `width`.
QSizeF wrappedTextSize(const QString& text, const QFont& font, double width);
// Draws `text` wrapped to the width of `rect`, from its top, each line aligned by `alignment`
// (left or centred), in the painter's pen.
void drawWrappedText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font,
                     Qt::Alignment alignment);

class StatusLineView : public QWidget {
public:
    StatusLineView(std::shared_ptr<Clock> clock, QWidget* parent);
    ~StatusLineView() override;
    // `icon` empty with `spinner`: the spinner. `modeIcon`/`modeText`: a second line beneath, the
    // mode the session starts in; none when empty.
    void set(const QString& icon, const QString& text, bool spinner, const QString& modeIcon = {},
             const QString& modeText = {});
    QString text() const { return m_text; }
    QString modeText() const { return m_modeText; }

    static QFont textFont();
    static QFont modeFont();
    // Where the text and the mode line are drawn at the present size.
    QRectF textRect() const;
    QRectF modeRect() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    struct Layout {
        QRectF indicator, text, modeIcon, mode;
    };
    Layout layOut() const;
    void step();

    std::shared_ptr<Clock> m_clock;
    QString m_icon;
    QString m_text;
    bool m_spinner = false;
    QString m_modeIcon;
    QString m_modeText;
    int m_frame = 0;
    TimerHandle m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The refusal: lock, title, and the message whole beneath (the panel grows to hold it).
class BlockedView : public QWidget {
public:
    explicit BlockedView(QWidget* parent);
    void set(const QString& title, const QString& message);
    QString message() const { return m_message; }

    static QFont messageFont();
    // The height the view needs at `width` to show its title and whole message below the header
    // strip.
    int requiredHeight(int width) const;
    // Where the message is drawn at the present size.
    QRectF messageRect() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_title;
    QString m_message;
};

// A short message in a dark capsule near the bottom of the card: as wide as its text up to the
// width it is given, wrapping onto more lines beyond. Beside it a check mark, for something
// still under way (lost sound being reconnected) the status line's spinner, or for a session that
// has ended the refusal's lock.
class MessageView : public QWidget {
public:
    enum class Indicator { checkMark, spinner, lock };
    MessageView(std::shared_ptr<Clock> clock, QWidget* parent);
    ~MessageView() override;
    void setText(const QString& text, Indicator indicator = Indicator::checkMark);
    QString text() const { return m_text; }
    Indicator indicator() const { return m_indicator; }
    // The widest and tallest the capsule may be (the card's width and height less its margins).
    void setAvailableSize(QSize size);

    static QFont textFont();
    QSize sizeHint() const override;
    // The height the capsule needs for its whole text when it may be `width` wide.
    int requiredHeight(int width) const { return requiredHeight(m_text, width); }
    // The same for `text`.
    static int requiredHeight(const QString& text, int width);
    // Where the text is drawn at the present size.
    QRectF textRect() const;

protected:
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void step();

    std::shared_ptr<Clock> m_clock;
    QString m_text;
    Indicator m_indicator = Indicator::checkMark;
    QSize m_available{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    int m_frame = 0;
    TimerHandle m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velunt

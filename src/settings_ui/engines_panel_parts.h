#pragma once

// Small building blocks of the engine, models and onboarding views: a scroll container that keeps
// a destination at most 800 px wide, titled groups with a top line, rows that pair a title and a
// help text with a control, 1 px dividers and the flat settings button. Internal to this folder.

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace velunt::engines_parts {

// Fills `widget`'s background with `color`.
void paintBackground(QWidget* widget, const QColor& color);
// A label in the system font at `pointSize` and `weight` in `color`.
QLabel* makeLabel(const QString& text, double pointSize, QFont::Weight weight, const QColor& color,
                  QWidget* parent = nullptr);

// A vertical scroll area whose content column is at most 800 px wide and keeps to the leading edge.
class PanelScrollView : public QScrollArea {
public:
    explicit PanelScrollView(QWidget* parent = nullptr);
    // The column to put groups into.
    QVBoxLayout* column() const { return m_column; }
    QWidget* columnWidget() const { return m_columnWidget; }

private:
    QWidget* m_columnWidget;
    QVBoxLayout* m_column;
};

// A title above its content, with a 1 px line 26 px above the title.
class PanelGroup : public QWidget {
public:
    explicit PanelGroup(const QString& title, QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }
    QString title() const { return m_title->text(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

// Title and optional help on the leading side, the control hugging the trailing edge; at least
// 58 px high. Narrower than the label's minimum plus the control, it stacks the control below.
class PanelRow : public QWidget {
public:
    PanelRow(const QString& title, const QString& help, QWidget* control, QWidget* parent = nullptr);
    QWidget* control() const { return m_control; }
    QString title() const { return m_title->text(); }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void relayout();
    QLabel* m_title;
    QLabel* m_help = nullptr;
    QWidget* m_label;
    QWidget* m_control;
    QBoxLayout* m_layout;
    bool m_stacked = false;
};

class PanelDivider : public QWidget {
public:
    explicit PanelDivider(QWidget* parent = nullptr);
};

// The flat button of the settings: primary (accent fill), destructive (red text) or plain.
class PanelButton : public QAbstractButton {
public:
    PanelButton(const QString& text, bool isPrimary, bool isDestructive, QWidget* parent = nullptr);
    bool isPrimary() const { return m_primary; }
    bool isDestructive() const { return m_destructive; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_primary;
    bool m_destructive;
};

// The dark style sheet of combo boxes, progress bars and segmented buttons in these views.
QString controlStyleSheet();

}  // namespace velunt::engines_parts

#pragma once

// The small views of the history window: its symbols, the empty state of the detail side, the
// product sidebar with its destination buttons and the local-processing card. Main thread.

#include "app/app_state.h"
#include "history_window/processing_location.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace velunt {

class AppSettings;
class Meeting;

// Paints the window's symbol `name` (resources/icons/history) into `rect`, tinted.
void paintHistoryIcon(QPainter& painter, const QRectF& rect, const QString& name, const QColor& color);
// The thin dark scroll bars of the window's lists and pages.
QString workspaceScrollBarStyle();
// A palette colour given by its components.
inline QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

// The detail side's placeholder: a symbol tile, a title and a description, centred.
class MeetingDetailEmptyState : public QWidget {
    Q_OBJECT
public:
    MeetingDetailEmptyState(const QString& title, const QString& description, QWidget* parent = nullptr);
    QString title() const;
    QString description() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QLabel* m_description;
};

// One destination of the product sidebar: symbol, title and an optional count badge.
class HistorySidebarDestinationButton : public QAbstractButton {
    Q_OBJECT
public:
    HistorySidebarDestinationButton(HistoryWindowMode mode, QWidget* parent = nullptr);

    HistoryWindowMode mode() const { return m_mode; }
    void setCount(std::optional<qint64> count);
    std::optional<qint64> count() const { return m_count; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    bool isHovering() const { return m_hovering; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAccessibility();

    HistoryWindowMode m_mode;
    std::optional<qint64> m_count;
    bool m_selected = false;
    bool m_compact = false;
    bool m_hovering = false;
};

// The card that says where the meeting notes are processed (on this computer, or by the online
// service or host that received them), with its explanation line: for the meeting shown, by every
// engine that served it and the engine that made its summary (the summary engine set now only
// warns of a summary to come); without one, by the engines set now.
class LocalProcessingStatus : public QWidget {
    Q_OBJECT
public:
    explicit LocalProcessingStatus(AppSettings* settings, QWidget* parent = nullptr);
    bool showsOfflineNote() const;
    // The meeting whose notes the card speaks of; none for the meetings to come.
    void setMeeting(Meeting* meeting);
    const ProcessingStatement& statement() const { return m_statement; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateNote();

    AppSettings* m_settings;
    QPointer<Meeting> m_meeting;
    ProcessingStatement m_statement;
    QLabel* m_heading;
    QLabel* m_note;
};

// The left sidebar: meeting notes (with the meeting count) and statistics at the top, settings at
// the bottom, the local-processing card above the settings when expanded.
class HistoryProductSidebar : public QWidget {
    Q_OBJECT
public:
    explicit HistoryProductSidebar(AppSettings* settings, QWidget* parent = nullptr);

    void setState(HistoryWindowMode selection, qint64 meetingCount, bool isCompact);
    HistorySidebarDestinationButton* button(HistoryWindowMode mode) const;
    LocalProcessingStatus* statusCard() const { return m_card; }
    // The meeting shown, for the processing card.
    void setMeeting(Meeting* meeting) { m_card->setMeeting(meeting); }

signals:
    void modeChosen(HistoryWindowMode mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout;
    QList<HistorySidebarDestinationButton*> m_buttons;
    LocalProcessingStatus* m_card;
    QWidget* m_cardSpacer;  // the card with its insets
    bool m_compact = false;
};

}  // namespace velunt

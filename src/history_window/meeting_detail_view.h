#pragma once

// The right-hand pane of the meeting notes: one stored meeting as a scrolling document. From top
// to bottom: the editable title and the metadata chips, the recording card (when the meeting has
// a recording or a recording error), the summary section with the summary button, the overview,
// the key discussions and the insight board, and the transcript. The pane follows the meeting
// live: changes of the meeting, its segments and participants are gathered for 0.25 s and then
// shown together.
//
// A long transcript is written in parts: the first lines with the rest of the pane, the others a
// part per turn of the event loop, so that opening a meeting of hours never holds up the window.
//
// The summary button only asks: `summarizeRequested` is emitted, and whoever runs the summary
// reports back through `setIsSummarizing` and `setSummaryError`.

#include "core/clock.h"
#include "history/persistent_identifier.h"
#include "history_window/meeting_detail_view_model.h"
#include "history_window/meeting_recording_player.h"
#include "history_window/meeting_title_field.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace velunt {

class AppSettings;
class Meeting;
class MeetingMetadataFlow;
class ModelContext;
class PlainTextBlock;
class VeluntSoftButton;

class MeetingDetailView : public QScrollArea {
    Q_OBJECT

public:
    struct Services {
        std::shared_ptr<Clock> clock = Clock::system();
        // Rewrites the meeting's Markdown export after a rename (see MeetingTitleField).
        MeetingExportOperation exportMeeting;
        // Splits a stored summary into its sections.
        MeetingSummaryParser parseSummary;
        // The recording card's player and file reveal; our own playback stream and the desktop by
        // default.
        RecordingPlaybackFactory makePlayback;
        std::function<void(const QString& path)> revealFile;
        // How dates are shown.
        QLocale locale;
        QTimeZone timeZone = QTimeZone::systemTimeZone();
    };

    static constexpr auto kRefreshDelay = std::chrono::milliseconds(250);
    // Transcript lines written at once when the pane opens or changes (enough to fill the screen);
    // the rest follows in parts of about `kTranscriptPartTime` each.
    static constexpr std::size_t kFirstTranscriptLines = 60;
    static constexpr auto kTranscriptPartTime = std::chrono::milliseconds(12);

    // `context` is the store's main context; the meeting is looked up in it by `meetingID`. An
    // identifier that names no meeting gives an empty pane.
    MeetingDetailView(ModelContext& context, AppSettings& settings, const PersistentIdentifier& meetingID,
                      Services services, QWidget* parent = nullptr);
    ~MeetingDetailView() override;

    const PersistentIdentifier& meetingID() const { return m_meetingID; }
    // None when the identifier named no meeting.
    Meeting* meeting() const { return m_meeting; }

    // The summary action's state, shown by the pane.
    bool isSummarizing() const { return m_isSummarizing; }
    void setIsSummarizing(bool value);
    const std::optional<QString>& summaryError() const { return m_summaryError; }
    void setSummaryError(const std::optional<QString>& message);

    // What is shown now (for tests and accessibility).
    const std::optional<MeetingDetailViewModel>& viewModel() const { return m_model; }
    MeetingTitleField* titleField() const { return m_titleField; }
    MeetingRecordingPlayer* recordingPlayer() const { return m_player; }
    PlainTextBlock* transcript() const { return m_transcript; }
    // Every line of the transcript is written and laid out (the pane writes a long one in parts,
    // and lays it out in parts at a new width).
    bool isTranscriptComplete() const;
    // Shows pending changes now instead of after the merge delay.
    void refreshNow();

signals:
    // One of the two summary buttons was pressed (only while enabled).
    void summarizeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    void buildHeader();
    void updateChips();
    void updateRecordingCard();
    void updateSummary();
    void updateTranscript();
    const std::vector<TranscriptLine>& wantedLines() const;
    // Appends the next lines: at least one, at most `maxLines`, and no more once `budget` is spent.
    void appendTranscriptLines(std::size_t maxLines, std::chrono::nanoseconds budget);
    void continueTranscript();
    void requestSummary();

    // The reading place: the transcript's paragraph at the top of the view, and how far into it
    // the view begins (a share of its height). None while the view begins above the transcript
    // or below it.
    struct ReadingPlace {
        int paragraph = 0;
        double into = 0;
    };
    std::optional<ReadingPlace> readingPlace() const;
    // Where the transcript's text begins in the scrolled content.
    double transcriptTextTop() const;
    // Scrolls so that the kept reading place is at the top of the view again.
    void keepReadingPlace();

    ModelContext& m_context;
    AppSettings& m_settings;
    PersistentIdentifier m_meetingID;
    Services m_services;
    Meeting* m_meeting = nullptr;
    std::optional<MeetingDetailViewModel> m_model;
    bool m_isSummarizing = false;
    std::optional<QString> m_summaryError;
    TimerHandle m_refresh;
    std::vector<QMetaObject::Connection> m_meetingConnections;

    QWidget* m_column = nullptr;
    QVBoxLayout* m_columnLayout = nullptr;
    MeetingTitleField* m_titleField = nullptr;
    QWidget* m_chipRow = nullptr;
    MeetingMetadataFlow* m_chipFlow = nullptr;
    std::vector<MeetingMetadataChip> m_shownChips;
    QWidget* m_playerSlot = nullptr;
    MeetingRecordingPlayer* m_player = nullptr;
    QWidget* m_summarySection = nullptr;
    QWidget* m_summaryBody = nullptr;
    QString m_summaryKey;
    QLabel* m_countLabel = nullptr;
    PlainTextBlock* m_transcript = nullptr;
    QLabel* m_emptyTranscript = nullptr;
    // The lines written so far, and the paragraph at which each begins.
    std::vector<TranscriptLine> m_shownLines;
    std::vector<int> m_lineParagraphs;
    QTimer m_transcriptPart;
    // Kept from a change of the pane's width until the view is scrolled: the transcript's lines
    // take another height at the new width (estimated at first, then laid out in parts), and the
    // view stays at the paragraph it showed.
    std::optional<ReadingPlace> m_keptPlace;
    bool m_placing = false;
};

}  // namespace velunt

#pragma once

// The recording card of the meeting detail pane: plays the meeting's recording once the meeting
// has ended (play/pause, a position slider with elapsed and total time, a link that shows the
// file in the file manager), and shows the stored recording error, a note while the meeting is
// still recorded, and its own open and playback failures. The position is read from the player
// every 0.2 s while the card is shown; playback stops when the card is hidden or destroyed.
//
// Opening takes as long as the player needs: a slow open (a busy machine, a long transcript being
// written beside it) is still loading, and says so, and completes whenever the player gets there.
// A file that is not there is said to be missing, one the player cannot decode to be damaged.
// What keeps a playable file from being heard is said in its own words, and Play stays and tries
// again: a sound server that does not answer (at the load or while playing), one that went away,
// no real output to play on. While it plays during a session whose system lane records the
// whole output (our playback with it), it says so.

#include "core/clock.h"
#include "history_window/recording_playback.h"

#include <QDateTime>
#include <QFrame>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;
class QAbstractButton;

namespace velunt {

class Meeting;

class MeetingRecordingPlayer : public QFrame {
    Q_OBJECT

public:
    // `soundUnavailable`: the file is there but nothing can be played (the sound server does not
    // answer). `repairFailed`: a meeting a crash left open whose recording could not be made whole
    // at launch (tried again at the next one). `nothingRecorded`: the file holds no audio (the
    // recorder was stopped before its first second reached the file).
    enum class State { recordingInProgress, noFile, loading, openFailed, soundUnavailable, ready, repairFailed, nothingRecorded };
    // How far the arrow keys and the page keys move the position.
    static constexpr std::chrono::milliseconds seekStep{5000};
    static constexpr std::chrono::milliseconds seekPageStep{30000};

    struct Services {
        RecordingPlaybackFactory makePlayback;
        std::shared_ptr<Clock> clock;
        // Shows the file selected in the desktop's file manager.
        std::function<void(const QString& path)> revealFile;
    };

    MeetingRecordingPlayer(Meeting& meeting, Services services, QWidget* parent = nullptr);
    ~MeetingRecordingPlayer() override;

    State state() const;
    double position() const { return m_position; }
    bool isPlaying() const { return m_isPlaying; }
    double duration() const;
    const std::optional<QString>& loadError() const { return m_loadError; }
    RecordingPlayback* playback() const { return m_player.get(); }

    // Opens the recording of an ended meeting (again), dropping any open one.
    void loadRecording();
    void togglePlayback();
    // Moves the position (the slider does this).
    void seek(double seconds);
    void revealInFinder();
    void stopPlayback();

    // The desktop's own way to show a file: the file manager's D-Bus interface, else its folder.
    static void revealWithDesktop(const QString& path);

signals:
    void stateChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void meetingChanged();
    void startPolling();
    void poll();
    void setLoadError(const std::optional<QString>& error);
    void refresh();

    Meeting& m_meeting;
    Services m_services;
    std::unique_ptr<RecordingPlayback> m_player;
    bool m_loading = false;
    double m_position = 0;
    bool m_isPlaying = false;
    std::optional<QString> m_loadError;
    // The load ended because the sound server does not answer (said by `m_loadError`).
    bool m_soundUnavailable = false;
    // The file holds no audio (said by `m_loadError`).
    bool m_nothingRecorded = false;
    // The meeting's recording error the card shows (read anew only when it changes).
    std::optional<QString> m_shownRecordingError;
    std::optional<QDateTime> m_endedAt;
    bool m_shown = false;
    std::uint64_t m_generation = 0;
    TimerHandle m_pollTimer;

    QLabel* m_note;
    QLabel* m_loadingNote;
    QWidget* m_controls;
    QAbstractButton* m_playButton;
    QSlider* m_slider;
    QLabel* m_timeLabel;
    QAbstractButton* m_revealButton;
    QLabel* m_recordingError;
    QLabel* m_loadErrorLabel;
    QLabel* m_recordedBySessionNote;
};

}  // namespace velunt

#include "history_window/recording_playback.h"

#include "audio/pulse_connection.h"
#include "audio/recording_length.h"
#include "core/errors.h"
#include "core/main_thread.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <algorithm>

namespace velunt {

namespace {

bool isOpened(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::BufferingMedia;
}

}  // namespace

MediaRecordingPlayback::MediaRecordingPlayback(QObject* parent) : RecordingPlayback(parent) {}

// The file decodes, and the sound server answers within its deadline. A server that is not
// running at all (refused at once) does not stop Qt Multimedia: the player is made as usual and
// reports what it cannot do when it plays.
MediaRecordingPlayback::Check MediaRecordingPlayback::check(const QString& path, std::stop_token stop) {
    Check result;
    result.decodeError = recordingDecodeError(path);
    if (result.decodeError) return result;
    try {
        // Ready means the server has answered the handshake, within the connection's deadline.
        PulseConnection connection("Velunt", stop);
    } catch (const PulseAudioError& e) {
        if (e.isUnanswered()) result.soundUnavailable = e.description();
    } catch (const Cancelled&) {
        // A new load or the playback's end asked the check to stop: its answer is dropped.
    }
    return result;
}

void MediaRecordingPlayback::checked(std::uint64_t generation, const Check& result) {
    if (generation != m_generation) return;
    if (result.decodeError) {
        m_failed = true;
        emit loadFailed(*result.decodeError);
        return;
    }
    if (result.soundUnavailable) {
        m_failed = true;
        emit soundUnavailable(*result.soundUnavailable);
        return;
    }
    makePlayer();
    m_player->setSource(m_file);
    settle();
}

void MediaRecordingPlayback::makePlayer() {
    if (m_player) return;
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        settle();
        if (m_open && !m_starting && status == QMediaPlayer::EndOfMedia) finish();
        // Opened afresh for a play: seek and start once the player's own notification is over.
        if (m_starting && m_opening && isOpened(status)) {
            m_opening = false;
            const std::uint64_t generation = m_generation;
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == m_generation) start();
                },
                Qt::QueuedConnection);
        }
    });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // The length of a fragmented recording can grow once more of it has been read.
        if (m_loaded && duration > 0) m_duration = std::max(m_duration, duration);
        settle();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        if (error == QMediaPlayer::NoError) return;
        if (!m_loaded) {
            if (m_failed) return;
            m_failed = true;
            emit loadFailed(text);
        } else {
            m_starting = false;
            emit playbackFailed(text);
        }
    });
}

MediaRecordingPlayback::~MediaRecordingPlayback() {
    // The check ends promptly when asked to; its answer is dropped.
    m_check = std::jthread();
    // Silence at once, whoever drops the last reference.
    if (m_player) m_player->stop();
}

void MediaRecordingPlayback::load(const QUrl& file) {
    m_check = std::jthread();
    const std::uint64_t generation = ++m_generation;
    m_file = file;
    m_loaded = false;
    m_failed = false;
    m_open = false;
    m_starting = false;
    m_opening = false;
    m_ended = false;
    m_duration = 0;
    m_pendingPosition.reset();
    // The player lets go of any earlier file at once; the new one goes to it once checked.
    if (m_player) m_player->setSource(QUrl());
    m_check = std::jthread([this, generation, path = file.toLocalFile()](std::stop_token stop) {
        Check result = check(path, stop);
        if (stop.stop_requested()) return;
        // Dropped when this playback is gone first.
        runOn(this, [this, generation, result = std::move(result)] { checked(generation, result); });
    });
}

// Loaded once the backend knows the media and its length; a media it cannot read fails.
void MediaRecordingPlayback::settle() {
    if (m_loaded || m_failed || !m_player) return;
    switch (m_player->mediaStatus()) {
    case QMediaPlayer::InvalidMedia:
        m_failed = true;
        emit loadFailed(m_player->errorString());
        return;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::EndOfMedia: {
        if (m_player->duration() <= 0) return;
        m_loaded = true;
        m_duration = m_player->duration();
        m_pendingPosition = 0;
        // Closed until the first play.
        if (!m_open) follow();
        emit loaded();
        return;
    }
    default:
        return;
    }
}

// Opens the file afresh and starts it as soon as it is open: see the header.
void MediaRecordingPlayback::open() {
    m_open = true;
    m_starting = true;
    m_ended = false;
    follow();
}

void MediaRecordingPlayback::start() {
    if (!m_starting) return;
    m_starting = false;
    if (m_pendingPosition && *m_pendingPosition > 0) m_player->setPosition(*m_pendingPosition);
    m_pendingPosition.reset();
    m_player->play();
}

// Back to closed, at `position`.
void MediaRecordingPlayback::close(qint64 position) {
    m_open = false;
    m_starting = false;
    m_pendingPosition = position;
    follow();
}

// Brings the player to the file as open or closed, once the player's own notification is over;
// a later change drops the step.
void MediaRecordingPlayback::follow() {
    m_opening = false;
    const std::uint64_t generation = ++m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != m_generation) return;
            m_player->setSource(QUrl());
            if (!m_open) return;
            m_opening = true;
            m_player->setSource(m_file);
        },
        Qt::QueuedConnection);
}

// Played to the end: the position is the end, whatever the player reports there, and the file is
// closed (a player left at its end and moved back plays nothing).
void MediaRecordingPlayback::finish() {
    m_duration = std::max(m_duration, m_player->position());
    close(m_duration);
    m_ended = true;
}

bool MediaRecordingPlayback::play() {
    if (!m_loaded) return false;
    if (isPlaying()) return true;
    // Closed, or open with its playback broken off: opened afresh. After the end, from the
    // beginning.
    if (m_ended) {
        m_pendingPosition = 0;
    } else if (!m_pendingPosition) {
        m_pendingPosition = m_player->position();
    }
    open();
    return true;
}

void MediaRecordingPlayback::pause() {
    if (!m_open) return;
    if (m_starting) return close(m_pendingPosition.value_or(0));
    // Silent at once; closed at the position, to be opened afresh by the next play.
    const qint64 position = m_player->position();
    m_player->pause();
    close(position);
}

void MediaRecordingPlayback::stop() {
    if (!m_loaded) {
        if (m_player) m_player->stop();
        return;
    }
    // Silent at once.
    if (m_open && !m_starting) m_player->stop();
    m_ended = false;
    close(0);
}

bool MediaRecordingPlayback::isPlaying() const {
    return m_open && (m_starting || m_player->playbackState() == QMediaPlayer::PlayingState);
}

bool MediaRecordingPlayback::atEnd() const { return m_ended; }

double MediaRecordingPlayback::currentTime() const {
    if (m_pendingPosition) return static_cast<double>(*m_pendingPosition) / 1000.0;
    if (!m_open) return 0;
    return static_cast<double>(m_player->position()) / 1000.0;
}

void MediaRecordingPlayback::setCurrentTime(double seconds) {
    if (!m_loaded) return;
    const auto position = static_cast<qint64>(std::max(0.0, seconds) * 1000.0);
    m_ended = false;
    // Closed, or still opening: applied when the file is open.
    if (m_pendingPosition) {
        m_pendingPosition = position;
        return;
    }
    // Playing: opened afresh there.
    m_pendingPosition = position;
    open();
}

double MediaRecordingPlayback::duration() const { return static_cast<double>(m_duration) / 1000.0; }

RecordingPlaybackFactory MediaRecordingPlayback::factory() {
    return [] { return std::make_unique<MediaRecordingPlayback>(); };
}

}  // namespace velunt

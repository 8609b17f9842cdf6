#include "history_window/recording_playback.h"

#include <QAudioOutput>
#include <QMediaPlayer>

#include <algorithm>

namespace velunt {

namespace {

bool isOpened(QMediaPlayer::MediaStatus status) {
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::BufferingMedia;
}

}  // namespace

MediaRecordingPlayback::MediaRecordingPlayback(QObject* parent)
    : RecordingPlayback(parent), m_player(new QMediaPlayer(this)), m_output(new QAudioOutput(this)) {
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        settle();
        // Played to the end: closed at the end, so that the next play opens it afresh (a player
        // left at its end and moved back plays nothing).
        if (m_open && !m_starting && status == QMediaPlayer::EndOfMedia) {
            const std::uint64_t generation = m_generation;
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation != m_generation || m_player->mediaStatus() != QMediaPlayer::EndOfMedia) return;
                    const qint64 end = m_player->position();
                    m_duration = std::max(m_duration, end);
                    close(end);
                },
                Qt::QueuedConnection);
        }
        // Opened for a play: seek and start once the player's own notification is over (a seek
        // from inside it is lost).
        if (m_starting && !m_startQueued && isOpened(status)) {
            m_startQueued = true;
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
    // Silence at once, whoever drops the last reference.
    m_player->stop();
}

void MediaRecordingPlayback::load(const QUrl& file) {
    ++m_generation;
    m_file = file;
    m_loaded = false;
    m_failed = false;
    m_open = false;
    m_starting = false;
    m_startQueued = false;
    m_duration = 0;
    m_pendingPosition.reset();
    m_player->setSource(file);
    settle();
}

// Loaded once the backend knows the media and its length; a media it cannot read fails.
void MediaRecordingPlayback::settle() {
    if (m_loaded || m_failed) return;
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
        // Closed until the first play; not from inside the player's own notification.
        const std::uint64_t generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == m_generation && !m_open) m_player->setSource(QUrl());
            },
            Qt::QueuedConnection);
        emit loaded();
        return;
    }
    default:
        return;
    }
}

// Opens the file afresh and starts it as soon as it is open: see the header.
void MediaRecordingPlayback::open() {
    ++m_generation;
    m_open = true;
    m_starting = true;
    m_startQueued = false;
    m_player->setSource(QUrl());
    m_player->setSource(m_file);
}

void MediaRecordingPlayback::start() {
    m_startQueued = false;
    if (!m_starting) return;
    m_starting = false;
    if (m_pendingPosition && *m_pendingPosition > 0) m_player->setPosition(*m_pendingPosition);
    m_pendingPosition.reset();
    m_player->play();
}

// Back to closed, keeping the position; a file that has not played yet is not kept open.
void MediaRecordingPlayback::close(qint64 position) {
    ++m_generation;
    m_open = false;
    m_starting = false;
    m_startQueued = false;
    m_pendingPosition = position;
    m_player->setSource(QUrl());
}

bool MediaRecordingPlayback::play() {
    if (!m_loaded) return false;
    if (!m_open) {
        open();
        return m_player->error() == QMediaPlayer::NoError;
    }
    if (m_starting) return true;
    if (m_player->error() != QMediaPlayer::NoError) return false;
    m_player->play();
    return m_player->error() == QMediaPlayer::NoError;
}

void MediaRecordingPlayback::pause() {
    if (!m_open) return;
    if (m_starting) return close(m_pendingPosition.value_or(0));
    m_player->pause();
}

void MediaRecordingPlayback::stop() {
    if (!m_loaded) {
        m_player->stop();
        return;
    }
    if (!m_open || m_starting) return close(0);
    m_player->stop();
}

bool MediaRecordingPlayback::isPlaying() const {
    return m_open && (m_starting || m_player->playbackState() == QMediaPlayer::PlayingState);
}

double MediaRecordingPlayback::currentTime() const {
    if (m_pendingPosition) return static_cast<double>(*m_pendingPosition) / 1000.0;
    if (!m_open) return 0;
    return static_cast<double>(m_player->position()) / 1000.0;
}

void MediaRecordingPlayback::setCurrentTime(double seconds) {
    if (!m_loaded) return;
    const auto position = static_cast<qint64>(std::max(0.0, seconds) * 1000.0);
    // Closed, or still opening: applied when the file is open.
    if (m_pendingPosition) {
        m_pendingPosition = position;
        return;
    }
    m_player->setPosition(position);
}

double MediaRecordingPlayback::duration() const { return static_cast<double>(m_duration) / 1000.0; }

RecordingPlaybackFactory MediaRecordingPlayback::factory() {
    return [] { return std::make_unique<MediaRecordingPlayback>(); };
}

}  // namespace velunt

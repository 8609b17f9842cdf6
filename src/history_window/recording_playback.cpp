#include "history_window/recording_playback.h"

#include <QAudioOutput>
#include <QMediaPlayer>

namespace velunt {

MediaRecordingPlayback::MediaRecordingPlayback(QObject* parent)
    : RecordingPlayback(parent), m_player(new QMediaPlayer(this)), m_output(new QAudioOutput(this)) {
    m_player->setAudioOutput(m_output);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus) { settle(); });
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64) { settle(); });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString& text) {
        if (error == QMediaPlayer::NoError) return;
        if (!m_loaded) {
            if (m_failed) return;
            m_failed = true;
            emit loadFailed(text);
        } else {
            emit playbackFailed(text);
        }
    });
}

MediaRecordingPlayback::~MediaRecordingPlayback() {
    // Silence at once, whoever drops the last reference.
    m_player->stop();
}

void MediaRecordingPlayback::load(const QUrl& file) {
    m_loaded = false;
    m_failed = false;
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
    case QMediaPlayer::EndOfMedia:
        if (m_player->duration() <= 0) return;
        m_loaded = true;
        emit loaded();
        return;
    default:
        return;
    }
}

bool MediaRecordingPlayback::play() {
    if (!m_loaded || m_player->error() != QMediaPlayer::NoError) return false;
    m_player->play();
    return m_player->error() == QMediaPlayer::NoError;
}

void MediaRecordingPlayback::pause() { m_player->pause(); }

void MediaRecordingPlayback::stop() { m_player->stop(); }

bool MediaRecordingPlayback::isPlaying() const { return m_player->playbackState() == QMediaPlayer::PlayingState; }

double MediaRecordingPlayback::currentTime() const { return static_cast<double>(m_player->position()) / 1000.0; }

void MediaRecordingPlayback::setCurrentTime(double seconds) {
    m_player->setPosition(static_cast<qint64>(std::max(0.0, seconds) * 1000.0));
}

double MediaRecordingPlayback::duration() const { return static_cast<double>(m_player->duration()) / 1000.0; }

RecordingPlaybackFactory MediaRecordingPlayback::factory() {
    return [] { return std::make_unique<MediaRecordingPlayback>(); };
}

}  // namespace velunt

#pragma once

// The small playback interface of the recording card, and its implementation over Qt Multimedia.
// Opening is asynchronous: `load` ends in `loaded` or `loadFailed`.
//
// The Qt Multimedia player holds an audio stream on the sound server while it has a file. A
// stream that is opened and then waits for its first play (the card is loaded while the user
// reads the meeting) starts its sound that late: the sink's clock runs on while the stream
// waits, and the first samples are placed where the clock has got to, after that much silence.
// So the file is opened once to learn its length and closed again; `play` opens it afresh and
// starts at once, and a position chosen before is applied as soon as the file is open. A file
// played to its end is closed again too: moved back from its end, the player would not play.

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace velunt {

class RecordingPlayback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~RecordingPlayback() override = default;

    virtual void load(const QUrl& file) = 0;
    // False when playback could not be started.
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Seconds.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;

signals:
    void loaded();
    // The file could not be opened or decoded; `detail` is the backend's message.
    void loadFailed(const QString& detail);
    // Playback of an opened file broke off.
    void playbackFailed(const QString& detail);
};

using RecordingPlaybackFactory = std::function<std::unique_ptr<RecordingPlayback>()>;

class MediaRecordingPlayback final : public RecordingPlayback {
    Q_OBJECT

public:
    explicit MediaRecordingPlayback(QObject* parent = nullptr);
    ~MediaRecordingPlayback() override;

    void load(const QUrl& file) override;
    bool play() override;
    void pause() override;
    void stop() override;
    bool isPlaying() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override;

    static RecordingPlaybackFactory factory();

private:
    void settle();
    void open();
    void start();
    void close(qint64 position);

    QMediaPlayer* m_player;
    QAudioOutput* m_output;
    QUrl m_file;
    bool m_loaded = false;
    bool m_failed = false;
    // The file is open in the player for playback: starting (opened by `play`, not yet started)
    // or played since it was opened.
    bool m_open = false;
    bool m_starting = false;
    bool m_startQueued = false;
    // Milliseconds, known once loaded.
    qint64 m_duration = 0;
    // Milliseconds: the position while the file is closed or still opening.
    std::optional<qint64> m_pendingPosition;
    // Drops queued steps of an earlier load or opening.
    std::uint64_t m_generation = 0;
};

}  // namespace velunt

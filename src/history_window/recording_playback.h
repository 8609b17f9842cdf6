#pragma once

// The small playback interface of the recording card, and its implementation over Qt Multimedia.
// Opening is asynchronous: `load` ends in `loaded` or `loadFailed`.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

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

    QMediaPlayer* m_player;
    QAudioOutput* m_output;
    bool m_loaded = false;
    bool m_failed = false;
};

}  // namespace velunt

#pragma once

// The small playback interface of the recording card, and its implementation over Qt Multimedia.
// Opening is asynchronous: `load` ends in `loaded` or `loadFailed`.
//
// The Qt Multimedia player holds an audio stream on the sound server while it has a file. A stream
// that is opened and then waits for its first play (the card is loaded while the user reads the
// meeting) starts its sound that late: the sink's clock runs on while the stream waits, and the
// first samples are placed where the clock has got to, after that much silence. A stream that was
// stopped and played again can stay silent; one that was paused, moved, played and moved again
// while it plays can stop short of its end, still playing, and report no end; one played to its
// end and moved back plays nothing; and the position reported at the end can fall short of the
// length. So the file is open in the player only while it plays: it is opened once to learn its
// length and closed again; `play` opens it afresh and starts it at once from the position chosen
// before; pause, stop and the end close it again at their position (the end at the length), and a
// move while it plays opens it afresh there. The player is changed only once its own notification
// is over (a change from inside it can be lost): the file is closed and opened by a queued step,
// and what is asked meanwhile goes to the file as closed or as opening.
//
// Qt Multimedia waits for the sound server without a time limit when its player and audio output
// are made (its device monitor) and when a file is opened: against a server that accepts and never
// answers, the main thread would stop. So before the player is made, a worker thread checks,
// within a few seconds, that the file decodes and that the sound server answers; only then is the
// player made, on the main thread. A server that does not answer ends the load in
// `soundUnavailable`, and no Qt Multimedia object is made.

#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QAudioOutput;
class QMediaPlayer;

namespace velunt {

class RecordingPlayback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~RecordingPlayback() override = default;

    virtual void load(const QUrl& file) = 0;
    // From the current position; after the end, from the beginning. False when playback could not
    // be started.
    virtual bool play() = 0;
    virtual void pause() = 0;
    // Back to the beginning.
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    // Played to its end by itself, and neither moved nor played since (the position the backend
    // reports there can fall short of the duration).
    virtual bool atEnd() const = 0;
    // Seconds.
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;

signals:
    void loaded();
    // The file could not be opened or decoded; `detail` is the backend's message.
    void loadFailed(const QString& detail);
    // Nothing can be played because the sound server does not answer; `reason` says so in the
    // user's words. Ends the load like `loadFailed`.
    void soundUnavailable(const QString& reason);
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
    bool atEnd() const override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override;

    static RecordingPlaybackFactory factory();

private:
    // What the worker's check found before the player is made.
    struct Check {
        std::optional<QString> decodeError;
        std::optional<QString> soundUnavailable;
    };
    static Check check(const QString& path, std::stop_token stop);
    void checked(std::uint64_t generation, const Check& result);
    void makePlayer();
    void settle();
    void open();
    void start();
    void close(qint64 position);
    void follow();
    void finish();

    // Made once the sound server has answered the worker's check.
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    QUrl m_file;
    bool m_loaded = false;
    bool m_failed = false;
    // The file is open in the player for playback: starting (opened by `play`, not yet started)
    // or playing since.
    bool m_open = false;
    bool m_starting = false;
    // Opened afresh for a play; the start is not queued yet.
    bool m_opening = false;
    // Played to its end, and neither moved nor played since.
    bool m_ended = false;
    // Milliseconds, known once loaded.
    qint64 m_duration = 0;
    // Milliseconds: the position while the file is closed or still opening.
    std::optional<qint64> m_pendingPosition;
    // Drops queued steps of an earlier load, opening or closing.
    std::uint64_t m_generation = 0;
    // The check of the file and the server before the file goes to the player: stopped and
    // joined (promptly) by a new load and by the destructor.
    std::jthread m_check;
};

}  // namespace velunt

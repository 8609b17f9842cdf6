#pragma once

// The small playback interface of the recording card, and its implementation: the file decoded
// with FFmpeg and played on a stream of our own on the sound server, both driven by a worker
// thread. Opening is asynchronous: `load` ends in `loaded`, `loadFailed` or `soundUnavailable`.
//
// Nothing here waits for the sound server or the file on the calling (main) thread: loading,
// play, pause, a move, the end and the playback's end only hand a request to the worker and
// return, and the worker's waits (the file's reads too) end when it is stopped. The worker checks
// that the file decodes and reads its length from its packets (a recording cut short by a crash
// has no length in its header), connects to the sound server within the connection's deadline,
// and keeps that connection for playing; a file that decodes is loaded whatever the server does.
// Each play opens a new playback stream at the position asked for and keeps seconds of sound on
// the server, fed whenever the server wants more; pause and stop close it (silent at once), a move
// while playing opens a new one at the new place, and a request that comes while a stream opens
// voids it before it sounds. The position is the server's: how much of the stream has been heard,
// from where it started. A server that stops answering (stopped, hung) while a stream opens or
// plays is found within the deadline, one that goes away (restarted, ended) at once, a stream on
// the server's placeholder output (no real one) as well: playback stops where the server last
// confirmed it had played and says why, and the next play connects afresh.

#include <QObject>
#include <QString>
#include <QUrl>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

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
    // Nothing can be played now because of the sound server (it does not answer, went away, has no
    // output); `reason` says so in the user's words. During the load it ends the load like
    // `loadFailed`; after it, playback has stopped (if it played) and a later play tries again.
    // StreamRecordingPlayback says it only after `loaded`.
    void soundUnavailable(const QString& reason);
    // Playback of an opened file broke off.
    void playbackFailed(const QString& detail);
};

using RecordingPlaybackFactory = std::function<std::unique_ptr<RecordingPlayback>()>;

class StreamRecordingPlayback final : public RecordingPlayback {
    Q_OBJECT

public:
    explicit StreamRecordingPlayback(QObject* parent = nullptr);
    // Silent at once; returns promptly whatever the sound server does.
    ~StreamRecordingPlayback() override;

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
    // Why playback stopped: the sound server went away; the server plays on no real output.
    static QString serverGoneText();
    static QString noOutputText();

private:
    // What the main thread asks of the worker, and the position the worker reads from the
    // server. The worker never holds the mutex while it waits for the server.
    struct Shared {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::uint64_t request = 0;
        // The server wants more samples (or the stream has news).
        bool wanted = false;
        bool play = false;
        double from = 0;
        // The position heard of the request `heardRequest` (seconds into the recording).
        std::uint64_t heardRequest = 0;
        double heard = 0;
    };
    void work(std::stop_token stop, Shared& shared, const QString& path, std::uint64_t generation);
    // Hands the current wish (playing from `m_position`, or silent) to the worker.
    void ask(bool play);
    void ended(std::uint64_t request);
    void failed(std::uint64_t request, const QString& text, bool soundUnavailable);

    std::shared_ptr<Shared> m_shared;
    bool m_loaded = false;
    bool m_playing = false;
    // Played to its end, and neither moved nor played since.
    bool m_ended = false;
    // Seconds: the length, and the position while silent (while playing: where it started).
    double m_duration = 0;
    double m_position = 0;
    // The request that plays now (the last one handed to the worker).
    std::uint64_t m_request = 0;
    // Drops what an earlier load's worker reports.
    std::uint64_t m_generation = 0;
    std::jthread m_worker;
};

}  // namespace velunt
